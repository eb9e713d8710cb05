export { QuickBar } from './QuickBar';
