// Ids of the window-wide layers the frame renders once (modal layer, tooltip layer) and the
// helpers that place nodes into them. Components outside the frame find the layers by id, so
// a dialog opened from any page ends above every page section.

export const MODAL_LAYER_ID = 'pw-modal-layer';
export const TOOLTIP_LAYER_ID = 'pw-tooltip-layer';

/**
 * Svelte action: moves the node into the layer with the given id (the document body when the
 * layer is not rendered, as in isolated tests) and removes it when the owner goes away.
 */
export function portal(node: HTMLElement, layerId: string = MODAL_LAYER_ID) {
  const target = document.getElementById(layerId) ?? document.body;
  target.appendChild(node);
  return {
    destroy() {
      node.remove();
    },
  };
}
