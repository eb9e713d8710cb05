export function ui() {
  return {
    bar: {
      placeholder: 'Describe a problem, or paste an error message',
      label: 'Describe a problem',
      addScreenshot: 'Add a screenshot',
      send: 'Send',
    },
    stop: {
      label: 'Stop',
      title: 'Stop (Esc)',
    },
    thinking: 'Thinking…',
    readouts: 'Readouts',
  };
}
