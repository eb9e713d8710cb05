import { useWords } from '../i18n';
import './Thinking.css';

export function Thinking({ label }: { label?: string }) {
  const w = useWords();
  return (
    <div className="thinking" role="status">
      <span className="thinking-dots" aria-hidden="true">
        <span className="thinking-dot" />
        <span className="thinking-dot" />
        <span className="thinking-dot" />
      </span>
      {label ?? w.ui.thinking}
    </div>
  );
}
