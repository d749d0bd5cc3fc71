// The icon of each controller button: the controller windows draw their buttons with it and
// the main window's buttons dialog its chips, so both show the same picture for a button.
// Kept apart from controllerButtons.ts, which stays plain data for the non-visual code.
import Camera from '@lucide/svelte/icons/camera';
import ChevronLeft from '@lucide/svelte/icons/chevron-left';
import Circle from '@lucide/svelte/icons/circle';
import Menu from '@lucide/svelte/icons/menu';
import Power from '@lucide/svelte/icons/power';
import Square from '@lucide/svelte/icons/square';
import Volume1 from '@lucide/svelte/icons/volume-1';
import Volume2 from '@lucide/svelte/icons/volume-2';
import VolumeX from '@lucide/svelte/icons/volume-x';
import type { ControllerButtonId } from './controllerButtons';

export const controllerButtonIcons: Readonly<Record<ControllerButtonId, typeof Camera>> = {
  home: Circle,
  back: ChevronLeft,
  menu: Menu,
  screenshot: Camera,
  volumeUp: Volume2,
  volumeDown: Volume1,
  mute: VolumeX,
  power: Power,
  recents: Square,
};
