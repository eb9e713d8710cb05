import { shell } from '../../test/shell';
import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { setLanguage } from '../../i18n';
import { rejectWith } from '../../test/bridge';
import {
  attachmentDetail,
  attachmentsFromTransfer,
  AttachmentStrip,
  describeAttachment,
  describeSent,
  dropsTextIntoField,
  errorTextAttachment,
  formatBytes,
  imageAttachment,
  looksLikeErrorText,
  transferWantsAttachment,
  useAttachments,
  type Attachment,
  type PendingAttachment,
  type TransferData,
} from './index';

afterEach(() => {
  setLanguage('en');
  shell.calls.length = 0;
  shell.respond(() => null);
});

const lines = (n: number) => Array.from({ length: n }, (_, i) => `line ${i + 1}`).join('\n');
const png = (name = 'shot.png') => new File([new Uint8Array([0x89, 0x50, 0x4e, 0x47])], name, { type: 'image/png' });
const pdf = () => new File(['%PDF-1.7'], 'invoice.pdf', { type: 'application/pdf' });
// jsdom has no DataTransfer: the part the rules read.
const transfer = (files: File[], text = ''): TransferData => ({
  files,
  types: [...(files.length > 0 ? ['Files'] : []), ...(text !== '' ? ['text/plain'] : [])],
  getData: (format) => (format === 'text/plain' ? text : ''),
});
const picture = (data = 'iVBORw0KGgo='): Attachment => ({ kind: 'screenshot', mime: 'image/png', data_base64: data });

describe('error texts', () => {
  it.each([
    ['6 short lines go into the box', lines(6), false],
    ['7 short lines make an attachment', lines(7), true],
    ['7 lines split at CR LF', lines(7).replaceAll('\n', '\r\n'), true],
    ['7 lines split at CR', lines(7).replaceAll('\n', '\r'), true],
    ['blank lines around 6 lines do not count', `\n\n${lines(6)}\n\n\n`, false],
    ['300 characters go into the box', 'x'.repeat(300), false],
    ['301 characters make an attachment', 'x'.repeat(301), true],
    ['spaces around 300 characters do not count', `  ${'x'.repeat(300)}  `, false],
  ])('%s', (_, text, attach) => {
    expect(looksLikeErrorText(text)).toBe(attach);
  });

  it('keeps the first 8,000 characters of a 9,000-character text after trimming it', () => {
    const text = `   ${'a'.repeat(8_000)}${'b'.repeat(1_000)}`;
    expect(errorTextAttachment(text)).toEqual({ kind: 'error_text', text: 'a'.repeat(8_000) });
  });
});

describe('the words for an attachment', () => {
  it.each([
    ['en', 512, '512 B'],
    ['en', 2_048, '2 KB'],
    ['en', 1_048_575, '1,024 KB'],
    ['en', 1_500_000, '1.4 MB'],
    ['en', 1_048_576, '1.0 MB'],
    ['de', 1_500_000, '1,4 MB'],
  ] as const)('%s: %d bytes are %s', (language, bytes, text) => {
    setLanguage(language);
    expect(formatBytes(bytes)).toBe(text);
  });

  it('describes a picture and a text with its size', () => {
    expect(describeAttachment(picture())).toBe('Picture of your screen');
    // 12 characters of base64 hold 9 bytes.
    expect(attachmentDetail(picture('iVBORw0KGgo='))).toBe('Picture of your screen · 9 B');
    expect(describeAttachment({ kind: 'error_text', text: 'one line' })).toBe('Text you added (1 line)');
    // The size of a text is its UTF-8 bytes: 2,048 of them in 1,024 "é".
    expect(attachmentDetail({ kind: 'error_text', text: `${'é'.repeat(1_023)}\né` })).toBe('Text you added (2 lines) · 2 KB');
    expect(describeSent('screenshot')).toBe('Picture of your screen');
    expect(describeSent('error_text')).toBe('Text you added');
  });
});

describe('pictures', () => {
  it('keeps a PNG or JPEG as it is where the page cannot decode it', async () => {
    expect(await imageAttachment(new Blob(['abc'], { type: 'image/jpeg' }))).toEqual({
      kind: 'screenshot',
      mime: 'image/jpeg',
      data_base64: 'YWJj',
    });
  });

  it('refuses another type it cannot convert', async () => {
    await expect(imageAttachment(new Blob(['GIF89a'], { type: 'image/gif' }))).rejects.toThrow(
      'Only PNG and JPEG images can be attached.',
    );
  });

  it('refuses a picture of more than 8,000,000 characters of base64', async () => {
    // 6,000,003 bytes are 8,000,004 characters.
    await expect(imageAttachment(new Blob([new Uint8Array(6_000_003)], { type: 'image/png' }))).rejects.toThrow(
      'That image is too large to send.',
    );
    expect((await imageAttachment(new Blob([new Uint8Array(6_000_000)], { type: 'image/png' }))).kind).toBe('screenshot');
  });

  // The page's decoder and canvas, played by stand-ins that record the size drawn.
  function stubCanvas(width: number, height: number, encodes = 'image/jpeg') {
    const drawn: number[][] = [];
    vi.stubGlobal('createImageBitmap', () => Promise.resolve({ width, height, close: () => {} }));
    vi.stubGlobal(
      'OffscreenCanvas',
      class {
        constructor(
          readonly width: number,
          readonly height: number,
        ) {}
        getContext() {
          return {
            fillRect: () => {},
            drawImage: (_: unknown, x: number, y: number, w: number, h: number) => drawn.push([x, y, w, h]),
          };
        }
        convertToBlob(options: { type: string; quality: number }) {
          drawn.push([this.width, this.height, options.quality]);
          return Promise.resolve(new Blob(['jpeg'], { type: encodes }));
        }
      },
    );
    return drawn;
  }

  it.each([
    ['4,000 × 3,000 becomes 1,600 × 1,200', 4_000, 3_000, [1_600, 1_200]],
    ['a portrait 3,000 × 4,000 becomes 1,200 × 1,600', 3_000, 4_000, [1_200, 1_600]],
    ['100 × 100 stays 100 × 100', 100, 100, [100, 100]],
    ['1,600 × 900 stays as it is', 1_600, 900, [1_600, 900]],
    ['a sliver keeps at least 1 px', 8_000, 2, [1_600, 1]],
  ])('re-encodes every picture as a JPEG at 0.85: %s', async (_, width, height, size) => {
    const drawn = stubCanvas(width, height);
    const made = await imageAttachment(png());
    expect(made).toEqual({ kind: 'screenshot', mime: 'image/jpeg', data_base64: btoa('jpeg') });
    expect(drawn).toEqual([[0, 0, ...size], [...size, 0.85]]);
  });

  it('keeps the picture as it is when the engine cannot write a JPEG', async () => {
    stubCanvas(100, 100, 'image/png');
    expect(await imageAttachment(png())).toMatchObject({ mime: 'image/png', data_base64: btoa('\x89PNG') });
  });
});

describe('what a paste or drop adds', () => {
  it.each([
    ['nothing', null, []],
    ['a short text', transfer([], 'printer is offline'), []],
    ['a log-like text', transfer([], lines(7)), [{ kind: 'error_text', text: lines(7) }]],
    ['a PDF with a picture: the picture', transfer([pdf(), png()]), [{ kind: 'screenshot', mime: 'image/png' }]],
    ['a picture with a log-like text: the picture', transfer([png()], lines(9)), [{ kind: 'screenshot' }]],
  ])('%s', async (_, data, made) => {
    const got = await attachmentsFromTransfer(data);
    expect(got).toHaveLength(made.length);
    expect(got).toMatchObject(made);
  });

  it('takes at most the first 4 pictures', async () => {
    const names = ['1', '2', '3', '4', '5', '6'].map((n) => png(`${n}.png`));
    expect(await attachmentsFromTransfer(transfer(names))).toHaveLength(4);
  });

  it('refuses files that are not pictures, with a word', async () => {
    await expect(attachmentsFromTransfer(transfer([pdf()]))).rejects.toThrow(
      'Only pictures can be added. To add text, copy it and paste it here.',
    );
  });

  it('adds none of the pictures when one fails', async () => {
    const gif = new File(['GIF89a'], 'a.gif', { type: 'image/gif' });
    await expect(attachmentsFromTransfer(transfer([png(), gif]))).rejects.toThrow('Only PNG and JPEG images can be attached.');
  });

  it.each([
    ['no data', null, false],
    ['a picture', transfer([png()]), true],
    ['a PDF', transfer([pdf()]), false],
    ['a short text', transfer([], 'hello'), false],
    ['a long text', transfer([], 'x'.repeat(301)), true],
  ])('transferWantsAttachment: %s', (_, data, wants) => {
    expect(transferWantsAttachment(data)).toBe(wants);
  });
});

describe('dropsTextIntoField', () => {
  function field(tag: 'textarea' | 'input' | 'button', attributes: Record<string, string> = {}): Element {
    const element = document.createElement(tag);
    for (const [name, value] of Object.entries(attributes)) {
      element.setAttribute(name, value);
    }
    document.body.replaceChildren(element);
    return element;
  }
  const text = { types: ['text/plain'] };
  it.each([
    ['text onto a text area', () => field('textarea'), text, true],
    ['a link onto an address field', () => field('input', { type: 'email' }), { types: ['text/uri-list', 'text/plain'] }, true],
    ['text onto a search field', () => field('input', { type: 'search' }), text, true],
    ['text onto a password field', () => field('input', { type: 'password' }), text, true],
    ['text onto a number field', () => field('input', { type: 'number' }), text, true],
    ['a file onto a text area', () => field('textarea'), { types: ['Files'] }, false],
    ['a file and its name onto a text area', () => field('textarea'), { types: ['Files', 'text/plain'] }, false],
    ['types not known yet', () => field('textarea'), { types: [] }, false],
    ['no data', () => field('textarea'), null, false],
    ['a disabled text area', () => field('textarea', { disabled: '' }), text, false],
    ['a read-only text area', () => field('textarea', { readonly: '' }), text, false],
    ['a read-only address field', () => field('input', { type: 'email', readonly: '' }), text, false],
    ['a check box', () => field('input', { type: 'checkbox' }), text, false],
    ['a date field', () => field('input', { type: 'date' }), text, false],
    ['a button', () => field('button'), text, false],
  ])('%s', (_, target, dataTransfer, drops) => {
    expect(dropsTextIntoField({ target: target(), dataTransfer })).toBe(drops);
  });

  it('needs an element as its target', () => {
    expect(dropsTextIntoField({ target: window, dataTransfer: text })).toBe(false);
  });
});

// A screen's area with its box and strip, as Home and the conversation hold them.
function Area() {
  const a = useAttachments([{ kind: 'error_text', text: 'E42 waiting' }]);
  return (
    <div data-testid="area" onPaste={a.onPaste} onDrop={a.onDrop} onDragOver={a.onDragOver}>
      <AttachmentStrip items={a.pending} onRemove={a.remove} error={a.error} />
      <textarea aria-label="box" disabled={a.busy} />
      <button type="button" onClick={a.capture}>
        capture
      </button>
      <button type="button" onClick={a.clear}>
        clear
      </button>
    </div>
  );
}

const items = () => screen.queryAllByRole('listitem').map((item) => item.querySelector('.attachStrip-name')?.textContent);
const problem = () => screen.queryByRole('alert')?.textContent ?? null;

describe('useAttachments in a screen’s area', () => {
  async function settle() {
    await act(async () => {
      for (let i = 0; i < 10; i += 1) {
        await new Promise((done) => setTimeout(done, 0));
      }
    });
  }

  it('takes over a paste that makes an attachment and leaves a short one to the box', async () => {
    render(<Area />);
    const box = screen.getByRole('textbox', { name: 'box' });
    expect(fireEvent.paste(box, { clipboardData: transfer([], lines(6)) })).toBe(true);
    await settle();
    expect(items()).toEqual(['Text you added (1 line)']);
    expect(fireEvent.paste(box, { clipboardData: transfer([], lines(7)) })).toBe(false);
    await settle();
    expect(items()).toEqual(['Text you added (1 line)', 'Text you added (7 lines)']);
  });

  it('adds 3 of 6 dropped pictures with 1 waiting, and says so', async () => {
    render(<Area />);
    const six = ['1', '2', '3', '4', '5', '6'].map((n) => png(`${n}.png`));
    expect(fireEvent.drop(screen.getByTestId('area'), { dataTransfer: transfer(six) })).toBe(false);
    await settle();
    expect(items()).toEqual([
      'Text you added (1 line)',
      'Picture of your screen',
      'Picture of your screen',
      'Picture of your screen',
    ]);
    expect(problem()).toBe('Up to 4 attachments per message.');
    // Full: the next drop adds nothing, and the next paste clears the word first.
    fireEvent.drop(screen.getByTestId('area'), { dataTransfer: transfer([png()]) });
    await settle();
    expect(items()).toHaveLength(4);
    fireEvent.paste(screen.getByRole('textbox'), { clipboardData: transfer([], 'ok') });
    expect(problem()).toBeNull();
  });

  it('says why a dropped PDF is not added and keeps what waits', async () => {
    render(<Area />);
    fireEvent.drop(screen.getByTestId('area'), { dataTransfer: transfer([pdf()]) });
    await settle();
    expect(problem()).toBe('Only pictures can be added. To add text, copy it and paste it here.');
    expect(items()).toEqual(['Text you added (1 line)']);
  });

  it('leaves short text dragged onto the box to the box, and takes a file dropped there', async () => {
    render(<Area />);
    const box = screen.getByRole('textbox', { name: 'box' });
    const short = { ...transfer([], 'spooler'), dropEffect: 'none' };
    expect(fireEvent.dragOver(box, { dataTransfer: short })).toBe(true);
    expect(fireEvent.drop(box, { dataTransfer: short })).toBe(true);
    const file = { ...transfer([png()]), dropEffect: 'none' };
    expect(fireEvent.dragOver(box, { dataTransfer: file })).toBe(false);
    expect(fireEvent.drop(box, { dataTransfer: file })).toBe(false);
    await settle();
    expect(items()).toEqual(['Text you added (1 line)', 'Picture of your screen']);
  });

  it('adds a captured window, nothing when the pick was cancelled, and the program’s words when it failed', async () => {
    let answer: unknown = { mime: 'image/png', bytes: 3, data_base64: 'iVBO' };
    shell.respond((cmd) => (cmd === 'capture_window' ? answer : null));
    render(<Area />);
    fireEvent.click(screen.getByRole('button', { name: 'capture' }));
    expect(screen.getByRole('textbox')).toHaveProperty('disabled', true);
    await settle();
    expect(screen.getByRole('textbox')).toHaveProperty('disabled', false);
    expect(items()).toEqual(['Text you added (1 line)', 'Picture of your screen']);

    answer = null;
    fireEvent.click(screen.getByRole('button', { name: 'capture' }));
    await settle();
    expect(items()).toHaveLength(2);

    shell.respond(() => rejectWith('Screen clipping is not available here.'));
    fireEvent.click(screen.getByRole('button', { name: 'capture' }));
    await settle();
    expect(problem()).toBe('Screen clipping is not available here.');
    expect(shell.calls.filter((call) => call.cmd === 'capture_window')).toHaveLength(3);
  });

  it('removes one, and clears the list with its error', async () => {
    render(<Area />);
    fireEvent.drop(screen.getByTestId('area'), { dataTransfer: transfer([pdf()]) });
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Remove Text you added (1 line)' }));
    expect(items()).toEqual([]);
    expect(problem()).not.toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'clear' }));
    expect(screen.queryByRole('region')).toBeNull();
  });

  it('gives every waiting attachment an id of its own across the page', () => {
    const seen: string[] = [];
    function Two() {
      const a = useAttachments([picture()]);
      const b = useAttachments([picture()]);
      seen.push(...a.pending.map((item) => item.id), ...b.pending.map((item) => item.id));
      return null;
    }
    render(<Two />);
    expect(seen[0]).toMatch(/^att_\d+$/);
    expect(new Set(seen.slice(0, 2)).size).toBe(2);
  });
});

describe('AttachmentStrip', () => {
  const pending = (...kinds: Attachment['kind'][]): PendingAttachment[] =>
    kinds.map((kind, i) => ({ id: `att_${i + 1}`, attachment: kind === 'screenshot' ? picture() : { kind, text: 'E42' } }));
  it.each([
    ['one picture', pending('screenshot'), 'It goes with your message. Check that it shows nothing private.'],
    ['one text', pending('error_text'), 'It goes with your message.'],
    ['two texts', pending('error_text', 'error_text'), 'They go with your message.'],
    [
      'a text and a picture',
      pending('error_text', 'screenshot'),
      'They go with your message. Check that the picture shows nothing private.',
    ],
    [
      'two pictures and a text',
      pending('screenshot', 'error_text', 'screenshot'),
      'They go with your message. Check that the pictures show nothing private.',
    ],
  ])('notes %s', (_, items, note) => {
    render(<AttachmentStrip items={items} onRemove={() => {}} error={null} />);
    expect(screen.getByRole('region', { name: 'Attachments' }).querySelector('.attachStrip-note')?.textContent).toBe(note);
  });

  it('shows a picture as its thumbnail and nothing when nothing waits', () => {
    const { container, rerender } = render(<AttachmentStrip items={pending('screenshot')} onRemove={() => {}} error={null} />);
    expect(container.querySelector('img')?.getAttribute('src')).toBe('data:image/png;base64,iVBORw0KGgo=');
    rerender(<AttachmentStrip items={[]} onRemove={() => {}} error={null} />);
    expect(container.childElementCount).toBe(0);
    rerender(<AttachmentStrip items={[]} onRemove={() => {}} error="That image is too large to send." />);
    expect(problem()).toBe('That image is too large to send.');
  });
});
