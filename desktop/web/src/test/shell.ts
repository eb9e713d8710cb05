// Imported first by a test file, this puts a fake bridge on the page before any module of the
// front end loads, so the page counts as inside the program (`inShell` is read once at load).
import { installBridge } from './bridge';

export const shell = installBridge();
