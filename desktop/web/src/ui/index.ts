// The shared components, icons and design tokens.
export { Bar, BAR_MAX_LINES, type BarProps } from './Bar';
export { Button, type ButtonProps, type ButtonVariant } from './Button';
export { Chip, type ChipProps } from './Chip';
export { ConnectionNotice, type ConnectionNoticeProps } from './ConnectionNotice';
export { dragRegion } from './dragRegion';
export { LanguageButton } from './LanguageButton';
export { NoticeButton, NoticeCard, NoticeError, SwitchGlyph, type NoticeButtonProps, type NoticeCardProps } from './NoticeCard';
export { Pill, type PillTone } from './Pill';
export { BrandMark, PROVIDER_NAMES, ProviderButton, type ProviderButtonProps } from './ProviderButton';
export { Readouts, type Readout } from './Readouts';
export { Spinner } from './Spinner';
export { StopButton } from './StopButton';
export { Thinking } from './Thinking';
export { Toast, TOAST_MS, useToast } from './Toast';
export * from './icons';
export { ApprovalCard, CallCard, QuestionCard, TaskCard, type CallCardProps, type CardActions, type TaskAction } from './CallCard';
export { CallSteps } from './CallSteps';
export { StepGroup, StepIcon, type StepGroupProps } from './StepGroup';
