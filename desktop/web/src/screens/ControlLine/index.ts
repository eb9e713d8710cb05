export { ControlLine, type ControlLineProps } from './ControlLine';
