// A name that opens a sentence starts it with a capital: "That provider didn't …".
const opening = (name: string) => name.charAt(0).toUpperCase() + name.slice(1);

export function signIn() {
  return {
    welcome: 'Welcome to Mendly',
    label: 'Sign in',
    title: 'Sign in to Mendly',
    or: 'or',
    codeIntro: "We'll send a 6-digit code to your email. No password to remember.",
    emailLabel: 'Email address',
    sendCode: 'Send code',
    enterEmail: 'Please enter your email address.',
    sixDigits: 'The code has 6 digits.',
    browserTitle: 'Finish in your browser',
    waitingBrowser: 'Waiting for your browser…',
    openAgain: 'Open it again',
    moreTitle: 'One more step',
    codeTitle: 'Enter the code',
    // Around the address, which is drawn in bold.
    codeSentBefore: 'We sent a 6-digit code to ',
    codeSentAfter: '.',
    codeLabel: '6-digit code',
    signIn: 'Sign in',
    newCode: 'Send a new code',
    changeEmail: 'Change email',
    cancelled: 'Sign-in was cancelled.',
    timedOut: 'That took too long. Try again.',
    wrongCode: 'That code is wrong or has expired. Check the email, or send a new code.',
    thatProvider: 'that provider',
    browserLine: (name: string): string => `We opened ${name} in your browser. Sign in there, then come back here.`,
    failedLine: (name: string): string => `Sign-in with ${name} didn't work. Try again, or use your email.`,
    moreStepLine: (name: string): string =>
      `${opening(name)} didn't give us an email address we can confirm. Enter yours and we'll send a 6-digit code. We use this address for sign-in codes and receipts.`,
    removeLine: (name: string): string =>
      `Remove ${name}? This ${name} account is taken off your ways to sign in. Devices already signed in stay signed in.`,
  };
}
