// The one formatter of failures shown to the user. Every rejection, UserError and UserMessage
// passes through here; details stay untranslated.
import type { Translate } from './i18n';

export interface UserError {
  code: string;
  params?: Record<string, unknown>;
  detail?: string;
}

export type UserMessage = Omit<UserError, 'detail'>;

function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

export function errorText(t: Translate, value?: unknown): string {
  if (arguments.length < 2 || value === undefined) return '';
  if (typeof value === 'string') return value;
  if (value instanceof Error) return value.message;
  if (isRecord(value) && typeof value.code === 'string') {
    const code = value.code;
    const params = isRecord(value.params) ? value.params : undefined;
    const detail = typeof value.detail === 'string' && value.detail !== '' ? value.detail : null;
    const translated = t(code, params);
    if (translated !== code) {
      return detail === null ? translated : translated + t('common.detailSeparator') + detail;
    }
    return detail ?? code;
  }
  return t('common.unknownError');
}
