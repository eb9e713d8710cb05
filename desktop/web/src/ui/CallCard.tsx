// The cards of function calls: the approval card of an action, the question of `ui.ask_choice`,
// and the task cards of `ui.show_steps` and `ui.open_settings`. A card has no state beyond its
// call: it is drawn again whenever the call's entry changes, so its buttons give way to a note
// as soon as the program records the answer. Every text of the service is drawn as text.
import { useId, type ReactNode } from 'react';
import { useWords } from '../i18n';
import {
  approvalBody,
  approvalDecision,
  approvalNote,
  approvalPills,
  blockedText,
  functionTitle,
  questionOf,
  settingsCard,
  settingsNoteOf,
  settingsPageOf,
  stepsCardOf,
  taskNote,
  type ApprovalDecision,
  type ApprovalPill,
  type Choice,
} from '../lib/cards';
import type { AgentActions } from '../lib/agent';
import type { SettingsApp } from '../lib/env';
import type { CallEntry } from '../lib/records';
import { Button, type ButtonVariant } from './Button';
import { Chip } from './Chip';
import { cx } from './cx';
import { Pill } from './Pill';
import './CallCard.css';

// The commands a card answers with.
export type CardActions = Pick<AgentActions, 'decide' | 'answer' | 'event' | 'openSettings'>;

// The card look: a region named by its eyebrow, with a title, a body, and buttons or a note.
function Card({
  eyebrow,
  title,
  body,
  decided,
  children,
}: {
  eyebrow: string;
  title: string;
  body?: ReactNode;
  decided: boolean;
  children?: ReactNode;
}) {
  const eyebrowId = useId();
  return (
    <section className="callCard" data-decided={decided} aria-labelledby={eyebrowId}>
      <div className="callCard-eyebrow" id={eyebrowId}>
        {eyebrow}
      </div>
      <div className="callCard-title">{title}</div>
      {body !== undefined && body !== null && body !== '' ? <div className="callCard-body">{body}</div> : null}
      {children}
    </section>
  );
}

export interface ApprovalCardProps {
  title: string;
  body: string;
  pills: readonly ApprovalPill[];
  onDecide: (decision: 'fix' | 'later', alwaysAllow: boolean) => void;
  decided?: ApprovalDecision | null;
}

export function ApprovalCard({ title, body, pills, onDecide, decided }: ApprovalCardProps) {
  const w = useWords();
  const over = decided !== undefined && decided !== null;
  return (
    <Card eyebrow={w.ui.approval.eyebrow} title={title} body={body} decided={over}>
      {pills.length > 0 ? (
        <div className="callCard-row">
          {pills.map((pill) => (
            <Pill key={pill.label} tone={pill.tone}>
              {pill.label}
            </Pill>
          ))}
        </div>
      ) : null}
      {over ? (
        <p className="callCard-note" role="status">
          {approvalNote(decided)}
        </p>
      ) : (
        <div className="callCard-row">
          <Button onClick={() => onDecide('fix', false)}>{w.ui.approval.fixIt}</Button>
          <Button variant="text" onClick={() => onDecide('later', false)}>
            {w.common.notNow}
          </Button>
        </div>
      )}
    </Card>
  );
}

export interface QuestionCardProps {
  question: string;
  choices: readonly Choice[];
  selectedId: string | null;
  // Every chip disabled.
  closed: boolean;
  note: string | null;
  onChoose: (id: string) => void;
}

export function QuestionCard({ question, choices, selectedId, closed, note, onChoose }: QuestionCardProps) {
  const questionId = useId();
  return (
    <div className="questionCard" role="group" aria-labelledby={questionId}>
      <div className="questionCard-question" id={questionId}>
        {question}
      </div>
      {choices.length > 0 ? (
        <div className="questionCard-chips">
          {choices.map((choice) => (
            <Chip
              key={choice.id}
              {...(selectedId === null ? {} : { selected: choice.id === selectedId })}
              disabled={closed}
              onClick={() => onChoose(choice.id)}
            >
              {choice.label}
            </Chip>
          ))}
        </div>
      ) : null}
      {note !== null ? <p className="callCard-note">{note}</p> : null}
    </div>
  );
}

export interface TaskAction {
  label: string;
  variant: ButtonVariant;
  onClick: () => void;
}

export interface TaskCardProps {
  eyebrow: string;
  title: string;
  body?: string | null;
  steps?: readonly string[];
  actions: readonly TaskAction[];
  // The note in place of the buttons once answered.
  decided: string | null;
}

export function TaskCard({ eyebrow, title, body, steps = [], actions, decided }: TaskCardProps) {
  return (
    <Card eyebrow={eyebrow} title={title} body={body} decided={decided !== null}>
      {steps.length > 0 ? (
        <ol className="callCard-steps">
          {steps.map((step, at) => (
            // The service's list, in its order: two steps may read the same.
            <li key={at}>{step}</li>
          ))}
        </ol>
      ) : null}
      {decided !== null ? (
        <p className="callCard-note" role="status">
          {decided}
        </p>
      ) : (
        <div className="callCard-row">
          {actions.map((action) => (
            <Button key={action.label} variant={action.variant} onClick={action.onClick}>
              {action.label}
            </Button>
          ))}
        </div>
      )}
    </Card>
  );
}

// Commands whose failures are not shown: the card stays as the call's phase says.
function quietly(run: () => Promise<unknown>): void {
  run().catch(() => {});
}

export interface CallCardProps {
  call: CallEntry;
  actions: CardActions;
  settingsApp: SettingsApp;
}

export function CallCard({ call, actions, settingsApp }: CallCardProps) {
  const w = useWords();
  if (call.function_kind === 'action') {
    const decided = approvalDecision(call);
    return (
      <>
        <ApprovalCard
          title={functionTitle(call.function, call.title)}
          body={approvalBody(call)}
          pills={approvalPills(call)}
          decided={decided}
          onDecide={(decision, alwaysAllow) => quietly(() => actions.decide(call.id, decision === 'fix', alwaysAllow))}
        />
        {call.phase === 'blocked' ? (
          <p className="callCard-blocked" role="status">
            {blockedText(call.blocked_reason)}
          </p>
        ) : null}
      </>
    );
  }
  switch (call.function) {
    case 'ui.ask_choice': {
      const words = questionOf(call);
      return (
        <QuestionCard
          question={words.question}
          choices={words.choices}
          selectedId={words.chosen}
          closed={words.closed}
          note={words.note}
          onChoose={(id) => quietly(() => actions.answer(call.id, { choice: id }))}
        />
      );
    }
    case 'ui.show_steps': {
      const words = stepsCardOf(call);
      return (
        <TaskCard
          eyebrow={w.conversation.doThis}
          title={words.title}
          steps={words.steps}
          decided={taskNote(call, 'done', w.common.done)}
          actions={[
            {
              label: w.common.done,
              variant: 'primary',
              // The answer first, and the event only once the program took it: the service reads
              // the event as the user's word about an answered card.
              onClick: () => {
                actions
                  .answer(call.id, { done: true })
                  .then(() => actions.event('steps_done', call.id))
                  .catch(() => {});
              },
            },
            { label: w.common.skip, variant: 'text', onClick: () => quietly(() => actions.answer(call.id, { done: false })) },
          ]}
        />
      );
    }
    case 'ui.open_settings': {
      const page = settingsPageOf(call);
      const words = settingsCard(page, settingsApp);
      return (
        <TaskCard
          eyebrow={words.eyebrow}
          title={words.title}
          body={settingsNoteOf(call)}
          decided={taskNote(call, 'opened', w.conversation.opened)}
          actions={[
            {
              label: words.button,
              variant: 'primary',
              onClick: () => {
                actions.openSettings(page).then(
                  () => {
                    actions
                      .answer(call.id, { opened: true })
                      .then(() => actions.event('opened_settings', call.id))
                      .catch(() => {});
                  },
                  () => quietly(() => actions.answer(call.id, { opened: false })),
                );
              },
            },
            { label: w.common.skip, variant: 'text', onClick: () => quietly(() => actions.answer(call.id, { opened: false })) },
          ]}
        />
      );
    }
    default:
      return <p className={cx('callCard-quiet')}>{functionTitle(call.function, call.title)}</p>;
  }
}
