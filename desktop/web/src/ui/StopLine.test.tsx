import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { newestUndoable, stillRunningIds, type UndoCommands } from '../lib/cards';
import type { Entry, FunctionOutcome, StopEntry } from '../lib/records';
import { useUndo } from '../screens/Conversation/useUndo';
import { action, stop } from '../test/calls';
import { ResultCard, StopLine } from './StopLine';

const repair = action('r_1', {
  function: 'system.disk_repair',
  title: 'Repair the drive',
  params: { disk: 'C:' },
  phase: 'ok',
  result: { result: 'still_running' },
});

// A stop line and a result card over one problem's undo progress, as the screen draws them.
function Both({ entries, line, commands }: { entries: Entry[]; line: StopEntry; commands: UndoCommands }) {
  const undo = useUndo('p_1', commands);
  const newest = newestUndoable(entries);
  const step = newest?.undo_id === undefined ? null : undo.stepOf(newest.undo_id);
  return (
    <>
      <StopLine entry={line} entries={entries} ongoing={stillRunningIds(entries)} undoOf={undo.stepOf} onUndo={undo.undo} />
      <ResultCard
        text="The disk has room again."
        undo={step?.state ?? 'none'}
        error={step?.error ?? null}
        onUndo={() => newest?.undo_id !== undefined && undo.undo(newest.undo_id, newest.id)}
      />
    </>
  );
}

function commandsAnswering(outcome: () => Promise<FunctionOutcome>) {
  return { undo: vi.fn(outcome), event: vi.fn(() => Promise.resolve(null)) };
}

const ok = () => Promise.resolve<FunctionOutcome>({ status: 'ok', result: {}, duration_ms: 1 });

async function settle() {
  await act(async () => {
    for (let i = 0; i < 5; i += 1) {
      await Promise.resolve();
    }
  });
}

describe('the stop line', () => {
  it('says what finishes, with the spinner, while stopping', () => {
    const entries = [{ ...repair, phase: 'running' as const, result: {} }];
    render(<StopLine entry={stop('s_1', { state: 'stopping' })} entries={entries} ongoing={new Set()} undoOf={() => undefined} onUndo={() => {}} />);
    expect(screen.getByRole('status').textContent).toBe('Stopping after this step… Keep the drive plugged in.');
    expect(document.querySelector('.spinner')).not.toBeNull();
  });

  it('draws nothing once superseded', () => {
    const { container } = render(
      <StopLine entry={stop('s_1', { state: 'superseded' })} entries={[]} ongoing={new Set()} undoOf={() => undefined} onUndo={() => {}} />,
    );
    expect(container.childNodes).toHaveLength(0);
  });

  it('names a repair that runs on, with no Undo without an undo id, worded from the entry', () => {
    const line = stop('s_1', { changes: [{ call_id: 'r_1', title: 'Repair the drive', text: 'The program’s own sentence.' }] });
    render(<StopLine entry={line} entries={[repair, line]} ongoing={new Set(['r_1'])} undoOf={() => undefined} onUndo={() => {}} />);
    const status = screen.getByRole('status');
    expect(status.textContent).toBe(
      "Stopped. Type below to carry on, or start a new problem.“Repair the drive” is still running. Keep the drive plugged in until Mendly says it's done. Type below to ask how it's going.",
    );
    expect(within(status).queryByRole('button')).toBeNull();
  });

  it('gives each change its own Undo, and undoing one leaves the other', async () => {
    const entries: Entry[] = [action('a_1', { undo_id: 1 }), action('a_2', { function: 'network.flush_dns', title: 'Flush', undo_id: 2 })];
    const line = stop('s_1', {
      changes: [
        { call_id: 'a_1', title: 'Clean up junk', undo_id: 1 },
        { call_id: 'a_2', title: 'Flush', undo_id: 2 },
      ],
    });
    const commands = commandsAnswering(ok);
    render(<Both entries={[...entries, line]} line={line} commands={commands} />);
    expect(screen.getByText('“Clean up junk” finished before Mendly stopped.')).toBeTruthy();
    expect(screen.getByText('“Clear the DNS cache” finished before Mendly stopped.')).toBeTruthy();
    const [first, second] = screen.getAllByRole('button', { name: 'Undo' });
    fireEvent.click(first as HTMLElement);
    expect(screen.getByRole('button', { name: 'Undoing…' })).toHaveProperty('disabled', true);
    await settle();
    expect(commands.undo.mock.calls).toEqual([[1]]);
    expect(commands.event.mock.calls).toEqual([['undo', 'a_1']]);
    expect(screen.getByRole('button', { name: 'Undone' })).toHaveProperty('disabled', true);
    expect(second).toHaveProperty('disabled', false);
  });

  it('turns the result card to Undone when the same change is undone on the stop line', async () => {
    const entries: Entry[] = [action('a_1', { undo_id: 1 })];
    const line = stop('s_1', { changes: [{ call_id: 'a_1', title: 'Clean up junk', undo_id: 1 }] });
    render(<Both entries={[...entries, line]} line={line} commands={commandsAnswering(ok)} />);
    const [onLine] = screen.getAllByRole('button', { name: 'Undo' });
    fireEvent.click(onLine as HTMLElement);
    await settle();
    expect(screen.getAllByRole('button', { name: 'Undone' })).toHaveLength(2);
  });

  it.each<[string, () => Promise<FunctionOutcome>, string]>([
    ['denied', () => Promise.resolve({ status: 'denied' }), 'The change could not be undone.'],
    // eslint-disable-next-line @typescript-eslint/prefer-promise-reject-errors -- the program rejects with its text
    ['rejected', () => Promise.reject('No change 1 to undo.'), 'No change 1 to undo.'],
  ])('shows a failed undo (%s) under its row and offers it again', async (_, answer, error) => {
    const line = stop('s_1', { changes: [{ call_id: 'a_1', title: 'Clean up junk', undo_id: 1 }] });
    const commands = commandsAnswering(answer);
    render(<Both entries={[action('a_1', { undo_id: 1 }), line]} line={line} commands={commands} />);
    const [onLine] = screen.getAllByRole('button', { name: 'Undo' });
    fireEvent.click(onLine as HTMLElement);
    await settle();
    expect(screen.getAllByText(error)).toHaveLength(2);
    expect(screen.getAllByRole('button', { name: 'Undo' })[0]).toHaveProperty('disabled', false);
  });
  it('draws a change title of the program as text', () => {
    const title = '<b>x</b> [y](https://evil.example)';
    const line = stop('s_1', { changes: [{ call_id: 'gone', title }] });
    const { container } = render(<StopLine entry={line} entries={[line]} ongoing={new Set()} undoOf={() => undefined} onUndo={() => {}} />);
    expect(container.querySelectorAll('b, a')).toHaveLength(0);
    expect(screen.getByText(`“${title}” finished before Mendly stopped.`)).toBeTruthy();
  });
});

describe('the result card', () => {
  it('shows Saved to History only when nothing can be undone', () => {
    render(<ResultCard text="Printing works again." />);
    expect(screen.getByRole('status').textContent).toBe('Printing works again.Saved to History');
    expect(screen.queryByRole('button')).toBeNull();
  });

  it('draws markup and a link of the summary as text, line breaks kept', () => {
    const text = '<b>Fixed</b>\n[see](https://evil.example) https://evil.example';
    const { container } = render(<ResultCard text={text} />);
    expect(container.querySelectorAll('b, a')).toHaveLength(0);
    expect(container.querySelector('.resultCard-text')?.textContent).toBe(text);
  });
});
