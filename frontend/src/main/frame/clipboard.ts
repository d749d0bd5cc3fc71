// Copying text: the system clipboard where the page may write it, else the document's copy
// command over a hidden text box. The webview refuses clipboard writes to pages that lack the
// clipboard permission, so the fallback is the common path in the shipped program.
import type { UserError } from '../../shared/errors';

export interface ClipboardEnv {
  isSecureContext: boolean;
  clipboard?: { writeText(text: string): Promise<void> } | null;
  document: Document;
}

export const CLIPBOARD_UNAVAILABLE: UserError = { code: 'clipboard.unavailable' };

function browserEnv(): ClipboardEnv {
  return {
    isSecureContext: typeof window !== 'undefined' && window.isSecureContext === true,
    clipboard: typeof navigator !== 'undefined' ? navigator.clipboard : null,
    document,
  };
}

/** Resolves once the text is on the clipboard; rejects with "clipboard.unavailable" when neither way worked. */
export async function copyText(text: string, env: ClipboardEnv = browserEnv()): Promise<void> {
  if (env.isSecureContext && env.clipboard && typeof env.clipboard.writeText === 'function') {
    try {
      await env.clipboard.writeText(text);
      return;
    } catch {
      // Refused (no permission, no focus): the copy command below may still work.
    }
  }
  if (!copyWithCommand(text, env.document)) throw CLIPBOARD_UNAVAILABLE;
}

function copyWithCommand(text: string, doc: Document): boolean {
  const previous = doc.activeElement;
  const box = doc.createElement('textarea');
  box.value = text;
  box.readOnly = true;
  box.setAttribute('aria-hidden', 'true');
  box.tabIndex = -1;
  // Off screen rather than hidden: a hidden box cannot hold a selection.
  box.style.position = 'fixed';
  box.style.top = '-1000px';
  box.style.left = '0';
  box.style.opacity = '0';
  doc.body.appendChild(box);
  let ok = false;
  try {
    box.select();
    box.setSelectionRange(0, text.length);
    ok = doc.execCommand('copy');
  } catch {
    ok = false;
  } finally {
    box.remove();
    if (previous instanceof HTMLElement && previous.isConnected) previous.focus();
  }
  return ok;
}
