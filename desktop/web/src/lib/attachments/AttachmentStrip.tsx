import { useWords } from '../../i18n';
import { attachmentDetail, describeAttachment, type PendingAttachment } from './attachments';
import './AttachmentStrip.css';

export interface AttachmentStripProps {
  items: readonly PendingAttachment[];
  onRemove: (id: string) => void;
  error: string | null;
}

// What waits to go with the next message, above the bar it goes with: nothing at all when
// nothing waits and nothing went wrong.
export function AttachmentStrip({ items, onRemove, error }: AttachmentStripProps) {
  const w = useWords();
  if (items.length === 0 && error === null) {
    return null;
  }
  const pictures = items.filter((item) => item.attachment.kind === 'screenshot').length;
  let note: string | null = null;
  if (items.length === 1) {
    note = pictures === 1 ? w.attachments.onePicture : w.attachments.oneNote;
  } else if (items.length > 1) {
    note = pictures === 0 ? w.attachments.manyNote : pictures === 1 ? w.attachments.manyOnePicture : w.attachments.manyPictures;
  }
  return (
    <section className="attachStrip" aria-label={w.attachments.label}>
      {items.length > 0 ? (
        <ul className="attachStrip-items">
          {items.map(({ id, attachment }) => {
            const description = describeAttachment(attachment);
            return (
              <li key={id} className="attachStrip-item" data-kind={attachment.kind}>
                {attachment.kind === 'screenshot' ? (
                  <img className="attachStrip-thumb" src={`data:${attachment.mime};base64,${attachment.data_base64}`} alt="" />
                ) : null}
                <span className="attachStrip-name" title={attachmentDetail(attachment)}>
                  {description}
                </span>
                <button
                  type="button"
                  className="attachStrip-remove"
                  aria-label={w.attachments.removeOne(description)}
                  onClick={() => onRemove(id)}
                >
                  {w.common.remove}
                </button>
              </li>
            );
          })}
        </ul>
      ) : null}
      {note !== null ? <p className="attachStrip-note">{note}</p> : null}
      {error !== null ? (
        <p className="attachStrip-error" role="alert">
          {error}
        </p>
      ) : null}
    </section>
  );
}
