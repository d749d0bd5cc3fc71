// The parameter pages and dialogs, for the frame and the pages that open the dialogs.
export { default as ParameterPage } from './ParameterPage.svelte';
export { default as AdvancedPage } from './AdvancedPage.svelte';
export { default as GlobalParamCard } from './GlobalParamCard.svelte';
export { default as DeviceParamsPanel } from './DeviceParamsPanel.svelte';
export { default as AppParamsDialog } from './AppParamsDialog.svelte';
export { default as FieldRenderer } from './FieldRenderer.svelte';
export { PARAMETER_PAGE_KEYS, type ParameterPageKey } from './pageView';
