// The conversations kept on this PC, newest first, each reopened with a press; then every check
// and change of the activity log with its outcome, and Undo for a change that can still be undone.
import { useEffect, useRef, useState } from 'react';
import { useWords } from '../../i18n';
import { activityList, conversationsList, errorText, undoChange } from '../../lib/core';
import type { ActivityEntry, ConversationSummary } from '../../lib/records';
import { relativeTime } from '../../lib/scan';
import { Button } from '../../ui';
import { activityPill, activityTitle, canUndo, conversationPill, type HistoryPill } from './rules';

const ACTIVITY_LIMIT = 100;

function Outcome({ pill }: { pill: HistoryPill }) {
  return <span className={`settings-pill settings-pill-${pill.tone}`}>{pill.label}</span>;
}

export interface HistoryTabProps {
  now: () => number;
  onOpenConversation: (id: string) => void;
}

export function HistoryTab({ now, onOpenConversation }: HistoryTabProps) {
  const w = useWords();
  const [conversations, setConversations] = useState<ConversationSummary[] | null>(null);
  const [entries, setEntries] = useState<ActivityEntry[] | null>(null);
  const [undoing, setUndoing] = useState<number | null>(null);
  const [error, setError] = useState<string | null>(null);
  const gone = useRef(false);

  // The activity log; a failure shows its text and no rows.
  const readActivity = (): Promise<void> =>
    activityList(ACTIVITY_LIMIT).then(
      (list) => {
        if (!gone.current) setEntries(Array.isArray(list) ? list : []);
      },
      (failure: unknown) => {
        if (gone.current) return;
        setEntries(null);
        setError(errorText(failure));
      },
    );

  useEffect(() => {
    gone.current = false;
    void readActivity();
    void conversationsList().then((list) => {
      if (!gone.current) setConversations(Array.isArray(list) ? list : []);
    });
    return () => {
      gone.current = true;
    };
  }, []);

  const undo = async (entry: ActivityEntry & { undo_id: number }) => {
    setUndoing(entry.id);
    setError(null);
    try {
      const outcome = await undoChange(entry.undo_id);
      if (gone.current) return;
      if (outcome.status !== 'ok') {
        setError(outcome.status === 'error' ? outcome.message : w.settings.history.undoFailed);
      }
    } catch (failure) {
      if (gone.current) return;
      setError(errorText(failure));
    }
    // Whatever the answer, the rows show what the program recorded.
    await readActivity();
    if (!gone.current) setUndoing(null);
  };

  const at = now();
  const words = w.settings.history;
  const kept = conversations !== null && conversations.length > 0;
  return (
    <div className="settings-tab">
      {kept ? (
        <>
          <h2 className="settings-part">{words.conversations}</h2>
          <p className="settings-lead">{words.conversationsLead}</p>
          <ul className="settings-rows">
            {conversations.map((conversation) => (
              <li key={conversation.id}>
                <button
                  type="button"
                  className="settings-row settings-conversation"
                  onClick={() => onOpenConversation(conversation.id)}
                >
                  <span className="settings-rowText">
                    <span className="settings-rowTitle">{conversation.title ?? words.conversation}</span>
                    <span className="settings-rowNote">{relativeTime(conversation.updated_at, at)}</span>
                  </span>
                  <Outcome pill={conversationPill(conversation.status)} />
                </button>
              </li>
            ))}
          </ul>
          <h2 className="settings-part">{words.checksAndChanges}</h2>
        </>
      ) : null}
      <p className="settings-lead">{words.lead}</p>
      {error !== null ? <p className="settings-error">{error}</p> : null}
      {entries !== null && entries.length === 0 ? <p className="settings-rowNote">{words.empty}</p> : null}
      {entries !== null && entries.length > 0 ? (
        <ul className="settings-rows">
          {entries.map((entry) => (
            <li key={entry.id} className="settings-row" data-kind={entry.kind}>
              <div className="settings-rowText">
                <span className="settings-rowTitle">{activityTitle(entry)}</span>
                <span className="settings-rowNote">
                  {relativeTime(entry.at, at)}
                  {entry.kind === 'check' ? words.check : ''}
                </span>
              </div>
              <div className="settings-outcome">
                <Outcome pill={activityPill(entry.status)} />
                {canUndo(entry) ? (
                  <Button variant="link" disabled={undoing !== null} onClick={() => void undo(entry)}>
                    {undoing === entry.id ? w.common.undoing : w.common.undo}
                  </Button>
                ) : null}
              </div>
            </li>
          ))}
        </ul>
      ) : null}
    </div>
  );
}
