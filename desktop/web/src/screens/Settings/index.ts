export { Settings, type SettingsProps } from './Settings';
export {
  activityPill,
  activityTitle,
  appleClause,
  canUndo,
  conversationPill,
  deletionWarning,
  permissionGroups,
  type GroupRow,
  type HistoryPill,
  type HistoryTone,
} from './rules';
