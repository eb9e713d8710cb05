import './Spinner.css';

// Hidden from screen readers: the words beside it say what is awaited.
export function Spinner() {
  return <span className="spinner" aria-hidden="true" />;
}
