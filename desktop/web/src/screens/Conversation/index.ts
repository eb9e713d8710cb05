export { Conversation, type ConversationProps } from './Conversation';
export * from './rules';
export { useFollowEnd, scrollingParent } from './useFollowEnd';
