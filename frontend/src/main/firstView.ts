// Where the build puts the prerendered first view of the main window, one per language.
import type { Language } from '../shared/i18n/choice';

export const firstViewId = (lang: Language): string => `first-view-${lang}`;
