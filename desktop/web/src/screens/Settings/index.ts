export { Settings, type SettingsProps } from './Settings';
export {
  activityPill,
  activityTitle,
  appleClause,
  canUndo,
  checkAnswered,
  conversationPill,
  deletionWarning,
  functionsLine,
  permissionGroups,
  screensLine,
  updateNotes,
  type CheckState,
  type GroupRow,
  type HistoryPill,
  type HistoryTone,
} from './rules';
