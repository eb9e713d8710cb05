import { OPERATOR, OPERATOR_SITE, PRIVACY_ADDRESS, type PrivacyPolicy } from './types';

export const PRIVACY_POLICY: PrivacyPolicy = {
  version: '2026-11-04',
  title: 'Mendly privacy policy',
  intro:
    'Mendly fixes problems on your computer with the help of an AI model that runs through our server. This page says who runs Mendly, what leaves your computer, what we keep and for how long, who else handles it, and how to delete it.',
  sections: [
    {
      title: 'Who we are',
      bullets: [
        `Mendly and its service are run by ${OPERATOR} (${OPERATOR_SITE}).`,
        `Send questions about privacy, and requests to see, correct or delete your data, to ${PRIVACY_ADDRESS}.`,
      ],
    },
    {
      title: 'What leaves your computer',
      bullets: [
        'What you type into the app, and screenshots only when you add one or choose to let the app do a step itself (“Do it for me”).',
        'When you carry on a conversation, its earlier messages (yours and the assistant’s) go with the new one, filtered in the same way.',
        'Short results of the checks the app runs, never raw command output.',
        'A device summary: your computer’s model, the version of its operating system, its memory and the last health scan.',
        'When you ask about a virus or security warning on your screen: the names of the websites that your browsers let send notifications and that look like senders of such warnings. Every other website is only counted; its name stays on your computer.',
        'For signing in: your e-mail address, for a one-time code and for one welcome e-mail when your account is made. Signing in with Apple, Google or Microsoft sends nothing extra from the app: you sign in on that company’s page in your browser. There is no password.',
      ],
    },
    {
      title: 'What is replaced before it leaves',
      bullets: [
        'In text, your user name and home folder, the computer’s name, its serial number, MAC addresses and Wi-Fi network names are replaced by aliases such as “WIFI_1” before anything is sent. The Wi-Fi names are those of the networks saved when the app starts and those its Wi-Fi checks find; the name of another network that you type is sent as you typed it.',
        'A name made only of everyday words (a network called “Home”, a computer called “Office”) is replaced only where it is written exactly as it is, with the same capital letters, and a saved network with such a name only once a Wi-Fi check has found it. A Wi-Fi name shorter than five letters is also replaced only where it is written exactly.',
        'Screenshots you add are sent unchanged, so check them before you send them.',
        'While the app does a step for you, it sends screenshots of the settings window alone: everything else on the screen is blacked out, and so are your name, your account, the names of the computer, of networks and of printers, and any e-mail address shown.',
        'The map from aliases to the names themselves stays on your computer, in the app’s own database.',
      ],
    },
    {
      title: 'What never leaves your computer',
      bullets: [
        'The activity log, undo data, settings and the alias map.',
        'The copy of your conversations that History lists, kept on your computer for 90 days.',
        'The names of the websites allowed to send notifications, except those that look like fake warnings.',
        'Nothing at all is sent while you are signed out.',
      ],
    },
    {
      title: 'What we keep, and for how long',
      bullets: [
        'Your account: your e-mail address and the devices signed in to it.',
        'If you sign in with Apple, Google or Microsoft: which company, the account number it gives for you and the e-mail address it shares. For Apple also, encrypted, a token that Apple gives, so that the connection can be ended when you delete your account. Never your password there, and no name or contacts.',
        'Problem records (your messages, the AI’s answers, which functions ran with their short results, and the device summary), deleted 90 days after the problem ends.',
        'Sign-in codes, deleted a day after they expire, and sign-in tokens, deleted a month after they expire or are revoked.',
        'A sign-in through Apple, Google or Microsoft leaves a short record (which company, the internet address, the time), deleted a day later.',
        'The internet address a sign-in code was requested from is kept with the code, to limit how many codes one address can request, and deleted with it. The web server’s access log keeps internet addresses for about two weeks; the service’s own logs do not record them.',
      ],
    },
    {
      title: 'Who sees it',
      bullets: [
        'Our AI model provider receives the privacy-filtered text and results needed for your problem, and any screenshot that you add (as it is) or that the app takes while doing a step, under terms that do not allow training on it.',
        'A second AI model provider receives the same only when the first one’s service is down or too busy, under the same kind of terms. While the app does a step for you, its screenshots may go to this second provider instead, which is asked not to store the conversation.',
        'The hosting provider of our server, which holds the data listed above.',
        'The provider that sends our sign-in e-mails (and so handles your e-mail address and the code) and carries the connection between the app and our server (and so handles your internet address and the data passing through).',
        'Apple, Google and Microsoft, only if you sign in with them; they learn that you signed in to Mendly.',
        'App stores and the makers of your apps, only when you ask whether your apps are up to date. On a Mac, the computer asks Apple’s App Store for the newest version of each app you got there (sending those apps’ ids and your country), and the website of each app that checks for its own updates, as that app does itself. On a PC, Windows’ own package manager downloads Microsoft’s list of programs and asks the Microsoft Store about the apps you got there; nothing else about your programs is sent. These requests go straight from your computer, not through our service, and those sites see your computer’s internet address.',
        'If you use Apple’s Hide My Email, Apple forwards our mail to you.',
        'We do not sell personal data, and there are no ads.',
      ],
    },
    {
      title: 'Delete your account',
      bullets: [
        'Settings › Account › Delete my account removes your account, your devices and your problem records on our server, and the activity log, the conversations and the alias map on this computer.',
        'If you signed in with Apple, we also tell Apple to end Mendly’s connection to your Apple Account.',
      ],
    },
  ],
};
