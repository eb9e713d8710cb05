import { describe, expect, it } from 'vitest';
import { detectPlatform } from './env';

describe('detectPlatform', () => {
  it.each([
    // The desktop program's web view.
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Chrome/156.0 Safari/537.36 Edg/156.0', 'windows'],
    // "Windows" wins even when another system is named too.
    ['Mozilla/5.0 (X11; Linux x86_64; Windows compatible) Chrome/156.0', 'windows'],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_5) AppleWebKit/605.1.15 Safari/605.1.15', 'macos'],
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 Chrome/156.0 Safari/537.36', 'linux'],
    // Only the whole word counts.
    ['Mozilla/5.0 (XWindowsish; Linux x86_64)', 'linux'],
    ['Mozilla/5.0 (Windowsill)', 'macos'],
    // Anything unknown counts as a Mac.
    ['Mozilla/5.0 (PlayStation; FreeBSD)', 'macos'],
    ['', 'macos'],
  ])('%s', (agent, platform) => {
    expect(detectPlatform(agent)).toBe(platform);
  });
});
