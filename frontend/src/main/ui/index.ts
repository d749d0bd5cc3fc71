// Shared primitives of the main window: dialogs, tooltips, help popovers, segmented controls.
export { default as Dialog } from './Dialog.svelte';
export { default as HelpPopover } from './HelpPopover.svelte';
export { default as Segmented } from './Segmented.svelte';
export { default as ModalLayer } from './ModalLayer.svelte';
export { default as TooltipLayer } from './TooltipLayer.svelte';
export { tooltip } from './tooltip';
