// What the parameter pages show: the cards of a page and their fields that pass their rules
// for the page's copy of the global values, each field with its value and its error.
import { isPlainObject, type ErrorMap, type ParamError } from '../../shared/params/model';
import {
  findParamPage,
  genericParamPages,
  type GroupKey,
  type GroupValues,
  type ParamCard,
  type ParamField,
  type ParamObject,
  type ParamPage,
} from '../../shared/params/schema';

/** One field as a page or dialog draws it. */
export interface FieldSlot {
  ref: string;
  group: string;
  key: string;
  field: ParamField;
  value: unknown;
  error: ParamError | null;
  /** A hint that replaces the field's own one. */
  hintKey?: string;
}

export interface CardView {
  titleKey: string;
  span2: boolean;
  fields: FieldSlot[];
}

export type ParameterPageKey = Exclude<GroupKey, 'apps' | 'advanced'>;

export const PARAMETER_PAGE_KEYS: readonly ParameterPageKey[] = ['source', 'video', 'audio', 'control', 'record', 'window'];

/** A copy of one group of the global parameters (empty when the group is not an object). */
export function groupCopy(globals: ParamObject, group: string): GroupValues {
  const g = globals[group];
  return isPlainObject(g) ? { ...g } : {};
}

function holds(rule: ((v: GroupValues) => boolean) | undefined, values: GroupValues): boolean {
  return rule === undefined || rule(values);
}

/** The card's fields whose rules hold, or null when the card's own rule fails. */
export function cardView(group: string, card: ParamCard, values: GroupValues, errors: ErrorMap): CardView | null {
  if (!holds(card.showWhen, values)) return null;
  const fields: FieldSlot[] = [];
  for (const field of card.fields) {
    if (!holds(field.showWhen, values)) continue;
    const ref = `${group}.${field.key}`;
    fields.push({ ref, group, key: field.key, field, value: values[field.key], error: errors[ref] ?? null });
  }
  return { titleKey: card.titleKey, span2: card.span2 === true, fields };
}

export function pageCards(page: ParamPage, values: GroupValues, errors: ErrorMap): CardView[] {
  return page.cards.map((c) => cardView(page.key, c, values, errors)).filter((c): c is CardView => c !== null);
}

/** The page of one of the six sidebar groups. */
export function parameterPage(key: ParameterPageKey): ParamPage {
  const page = genericParamPages.find((p) => p.key === key);
  if (!page) throw new Error(`no parameter page ${key}`);
  return page;
}

function cardOf(group: GroupKey, titleKey: string): ParamCard {
  const card = findCard(group, titleKey);
  if (!card) throw new Error(`no card ${titleKey} in ${group}`);
  return card;
}

/**
 * The cards of the More page, in order: the launch-app cards of the apps group, the network
 * card, then the custom-arguments card. The run-log card lives on the Settings page.
 */
export function advancedPageCards(): { group: GroupKey; card: ParamCard }[] {
  const apps = findParamPage('apps')?.cards ?? [];
  return [
    ...apps.map((card) => ({ group: 'apps' as GroupKey, card })),
    { group: 'advanced', card: cardOf('advanced', 'param.advanced.network.title') },
    { group: 'advanced', card: cardOf('advanced', 'param.advanced.custom.title') },
  ];
}

/** Looks a card of any group up by its title, for pages that show single cards. */
export function findCard(group: GroupKey, titleKey: string): ParamCard | undefined {
  return findParamPage(group)?.cards.find((c) => c.titleKey === titleKey);
}
