// What leaves the PC in four lines, then the privacy policy in the app's language.
import { useWords } from '../../i18n';
import { policyIn } from '../../policy';

export function PrivacyTab() {
  const w = useWords();
  const policy = policyIn(w.locale);
  return (
    <div className="settings-tab">
      <p className="settings-lead">{w.settings.privacy.lead}</p>
      <ul className="settings-bullets">
        {w.settings.privacy.items.map((item) => (
          <li key={item.bold}>
            <strong>{item.bold}</strong>
            {item.rest}
          </li>
        ))}
      </ul>
      <article className="settings-policy" lang={w.locale}>
        <h2 className="settings-heading">{w.settings.privacy.policyTitle(policy.title, policy.version)}</h2>
        {policy.appliesNote !== undefined ? <p className="settings-note">{policy.appliesNote}</p> : null}
        <p className="settings-note">{policy.intro}</p>
        {policy.sections.map((part) => (
          <section key={part.title} className="settings-policySection">
            <h3 className="settings-heading">{part.title}</h3>
            <ul className="settings-bullets">
              {part.bullets.map((bullet) => (
                <li key={bullet}>{bullet}</li>
              ))}
            </ul>
          </section>
        ))}
      </article>
    </div>
  );
}
