import { dragRegion } from '../ui';

// The band across the window's top that moves it; a double click maximises it or puts it back.
export function TitleBand() {
  return <div className="titleBand" aria-hidden="true" {...dragRegion} />;
}
