import { numbersFor } from '../numbers';
import type { Nouns } from './device';

const { count } = numbersFor('en-US');

export function connection(n: Nouns) {
  return {
    generic: "Can't reach Mendly's server. Check your internet.",
    slow: 'Still connecting. This is taking longer than usual; check your internet.',
    notConnected: 'Not connected. Check your internet, then try again.',
    // By the kind of trouble the program reports.
    reasons: {
      unreachable: 'The server could not be reached. Check your internet connection.',
      refused: 'The server refused the connection.',
      timeout: 'The server did not answer in time.',
      tls: 'A secure connection to the server could not be made.',
      rejected: 'The server turned the connection away.',
      dropped: 'The connection to the server dropped.',
      token: 'Your sign-in could not be renewed.',
      crashed: "Something went wrong inside the app's connection.",
    },
    tryingNow: 'Trying again now…',
    tryingIn: (seconds: number): string => `Trying again in ${count(seconds)} s`,
    homeTitle: "Can't connect to Mendly right now",
    homeInternetTrying: `Check that your ${n.device} is connected to the internet. Mendly keeps trying.`,
    homeTrying: 'Mendly keeps trying by itself.',
    homeInternetStopped: `Check that your ${n.device} is connected to the internet, then press Try again.`,
    homeStopped: 'Press Try again. If this keeps happening, quit Mendly and open it again.',
  };
}
