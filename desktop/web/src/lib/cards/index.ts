// Words and rules for the service's function calls, as the conversation draws them.
export * from './steps';
export * from './words';
export * from './undo';
