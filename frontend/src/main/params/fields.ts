// What the field renderer draws for one schema field: the control for its type, the texts
// around it, and how a value is read into the control and sent back out of it. Pure, so the
// renderer stays a thin template over these functions.
import type { Translate } from '../../shared/i18n';
import { errorMessage, fieldLabel, readNumber, type ParamError } from '../../shared/params/model';
import type { FieldType, ParamField, ParamOption } from '../../shared/params/schema';

export type ControlKind = 'switch' | 'segmented' | 'select' | 'chips' | 'range' | 'textarea' | 'number' | 'text';

const CONTROLS: Record<FieldType, ControlKind> = {
  toggle: 'switch',
  segmented: 'segmented',
  select: 'select',
  chips: 'chips',
  range: 'range',
  textarea: 'textarea',
  number: 'number',
  text: 'text',
};

/** The control for a field's type; a type the renderer does not know gets a plain text input. */
export function controlFor(field: Pick<ParamField, 'type'>): ControlKind {
  return Object.prototype.hasOwnProperty.call(CONTROLS, field.type) ? CONTROLS[field.type] : 'text';
}

/** A stored value as the text the option values are compared with (trimmed, as validation reads it). */
export function valueText(v: unknown): string {
  return v === undefined || v === null ? '' : String(v).trim();
}

export function optionLabel(option: ParamOption, t: Translate): string {
  if (option.labelKey) return t(option.labelKey);
  return option.label ?? option.value;
}

export interface ChoiceOption {
  value: string;
  label: string;
}

export function choiceOptions(field: Pick<ParamField, 'options'>, t: Translate): ChoiceOption[] {
  return (field.options ?? []).map((o) => ({ value: o.value, label: optionLabel(o, t) }));
}

/** Index of the option the value names, or -1 when it names none. */
export function chosenIndex(options: readonly { value: string }[], value: unknown): number {
  const text = valueText(value);
  return options.findIndex((o) => o.value === text);
}

/** The select button's text: the chosen option's label, else the raw value as it is stored. */
export function selectButtonText(options: readonly ChoiceOption[], value: unknown): string {
  const i = chosenIndex(options, value);
  if (i >= 0) return options[i].label;
  return value === undefined || value === null ? '' : String(value);
}

export function chipActive(value: unknown, option: string): boolean {
  return Array.isArray(value) && value.includes(option);
}

/** The array after a chip press: the option leaves it when present, else joins at the end. */
export function toggleChip(value: unknown, option: string): unknown[] {
  const list = Array.isArray(value) ? [...value] : [];
  const at = list.indexOf(option);
  if (at >= 0) list.splice(at, 1);
  else list.push(option);
  return list;
}

/** Where the slider's thumb sits: the value as a number, 0 when it is not one. */
export function rangePosition(value: unknown): number {
  const r = readNumber(value);
  return r.kind === 'number' ? r.value : 0;
}

/** The filled share of the slider track, in percent, clamped to 0..100. */
export function rangeFill(field: Pick<ParamField, 'min' | 'max'>, value: unknown): number {
  const min = field.min ?? 0;
  const max = field.max ?? 100;
  if (!(max > min)) return 0;
  const pct = ((rangePosition(value) - min) / (max - min)) * 100;
  return Math.min(100, Math.max(0, pct));
}

function isEmptyValue(v: unknown): boolean {
  return v === undefined || v === null || (typeof v === 'string' && v.trim() === '');
}

/**
 * The text beside the slider: the field's zero text for 0, empty or missing (when it has one),
 * else the value followed by the unit.
 */
export function rangeValueText(field: Pick<ParamField, 'unit' | 'autoZeroKey'>, value: unknown, t: Translate): string {
  if (field.autoZeroKey) {
    const r = readNumber(value);
    if (isEmptyValue(value) || (r.kind === 'number' && r.value === 0)) return t(field.autoZeroKey);
  }
  if (isEmptyValue(value)) return '';
  const text = String(value);
  return field.unit ? `${text} ${field.unit}` : text;
}

/** The text an input shows for a stored value. */
export function inputText(value: unknown): string {
  if (value === undefined || value === null) return '';
  if (Array.isArray(value)) return value.join(',');
  return String(value);
}

/**
 * What a number input sends: the empty text when it is empty, else the number. A browser's
 * number input reports a text it cannot read as empty, so that reads as empty too.
 */
export function numberFromInput(raw: string): number | '' {
  const s = raw.trim();
  if (s === '') return '';
  const n = Number(s);
  return Number.isFinite(n) ? n : '';
}

/**
 * Whether an input must be given the stored value's text. A number input is left alone while
 * its text already reads as the stored number ("1.0" for 1, "" for no value): writing "1"
 * back would take the user's half-typed text away.
 */
export function inputNeedsUpdate(current: string, value: unknown, kind: 'number' | 'text'): boolean {
  if (kind === 'text') return current !== inputText(value);
  const typed = numberFromInput(current);
  const stored = typeof value === 'number' ? value : numberFromInput(inputText(value));
  if (typed === '' && current.trim() !== '') return true;
  return typed !== stored;
}

/** What a slider sends: always a number (the browser keeps it within the slider's range). */
export function numberFromSlider(raw: string): number {
  const n = Number(raw);
  return Number.isFinite(n) ? n : 0;
}

export interface FieldMessage {
  text: string;
  error: boolean;
}

/**
 * The line under the control: the validation message when there is an error, else the hint
 * (`hintKey` replaces the field's own hint where a dialog words it for its level).
 */
export function fieldMessage(
  field: ParamField,
  error: ParamError | null | undefined,
  t: Translate,
  hintKey?: string,
): FieldMessage | null {
  if (error) return { text: errorMessage(error, t), error: true };
  const key = hintKey ?? field.hintKey;
  return key ? { text: t(key), error: false } : null;
}

export interface FieldHelp {
  label: string;
  title: string;
  paragraphs: string[];
}

/** The help popover of a field, or null when the field has no help paragraphs. */
export function fieldHelp(field: ParamField, t: Translate): FieldHelp | null {
  if (field.detailKeys.length === 0) return null;
  const label = fieldLabel(field, t);
  return { label: t('common.fieldHelp', { field: label }), title: label, paragraphs: field.detailKeys.map((k) => t(k)) };
}
