// The main window's one access lock. Built when the page's modules load, before the root is
// mounted, so a lock stored for the next start is in force from the first frame.
import { app, hooks } from '../app';
import { attachAccessLock } from './wiring';

export const accessLock = attachAccessLock(app, hooks);
