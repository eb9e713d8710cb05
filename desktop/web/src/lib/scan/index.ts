// The health scan in the front end.
export { elapsed, healthLine, readouts, relativeTime, sizeOf, sizeText, wifiStrength, type HealthLine, type HealthTone } from './words';
export { SCAN_MAX_AGE_MS, useScan, type ScanState } from './useScan';
