export { SignIn, type SignedInSession, type SignInStep } from './SignIn';
