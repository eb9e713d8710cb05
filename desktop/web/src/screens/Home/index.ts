export { Home, type HomeProps } from './Home';
export { homeWatchCard, seriousDisk, watchCardKey, type WatchCard } from './rules';
export { useWatch, type WatchState } from './useWatch';
