// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { get } from 'svelte/store';
import NoticeStack from './NoticeStack.svelte';
import { createNoticeStack } from './notices';

let target: HTMLElement;
let component: ReturnType<typeof mount>;
let stack: ReturnType<typeof createNoticeStack>;

const texts = (sel: string) => [...target.querySelectorAll(`${sel} .notice .text`)].map((n) => n.textContent);

beforeEach(() => {
  vi.useFakeTimers();
  document.body.replaceChildren();
  target = document.createElement('div');
  document.body.append(target);
  stack = createNoticeStack();
  component = mount(NoticeStack, { target, props: { stack, closeLabel: 'Close' } });
});

afterEach(() => {
  unmount(component);
  vi.useRealTimers();
});

describe('NoticeStack', () => {
  it('puts errors in the alert region and the rest in the status region; a success has no close button', () => {
    stack.show('success', 'ok');
    stack.show('error', '<b>bad</b>');
    stack.show('warning', 'careful');
    flushSync();
    expect(texts('[role="alert"]')).toEqual(['<b>bad</b>']);
    expect(target.querySelector('[role="alert"] b')).toBeNull();
    expect(texts('[role="status"]')).toEqual(['ok', 'careful']);
    const labels = [...target.querySelectorAll('.notice')].map((n) => n.querySelector('button')?.getAttribute('aria-label') ?? null);
    expect(labels).toEqual(['Close', null, 'Close']);
    target.querySelector<HTMLButtonElement>('[role="alert"] .close')!.click();
    flushSync();
    expect(texts('[role="alert"]')).toEqual([]);
  });

  it('focus on a notice holds its time, also when it is shown again; leaving it lets the time run', async () => {
    stack.show('warning', 'careful');
    flushSync();
    const close = target.querySelector<HTMLButtonElement>('.close')!;
    close.focus();
    await vi.advanceTimersByTimeAsync(60_000);
    stack.show('warning', 'careful');
    flushSync();
    expect(get(stack.notices)[0].refresh).toBe(1);
    expect(document.activeElement).toBe(close);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(texts('[role="status"]')).toEqual(['careful']);
    close.blur();
    await vi.advanceTimersByTimeAsync(5999);
    expect(texts('[role="status"]')).toEqual(['careful']);
    await vi.advanceTimersByTimeAsync(1);
    expect(texts('[role="status"]')).toEqual([]);
  });

  it('the pointer over a notice holds its time until it leaves', async () => {
    stack.show('success', 'ok');
    flushSync();
    const notice = target.querySelector<HTMLElement>('.notice')!;
    notice.dispatchEvent(new Event('pointerenter'));
    await vi.advanceTimersByTimeAsync(60_000);
    expect(texts('[role="status"]')).toEqual(['ok']);
    notice.dispatchEvent(new Event('pointerleave'));
    await vi.advanceTimersByTimeAsync(4000);
    expect(texts('[role="status"]')).toEqual([]);
  });
});
