// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import Harness from './SegmentedHarness.test-support.svelte';

const options = [
  { value: '0', label: '0°' },
  { value: '90', label: '90°', disabled: true },
  { value: '180', label: '180°' },
];

let target: HTMLElement;
let component: ReturnType<typeof mount> & { setValue?: (v: string) => void };
let chosen: string[];

function render(initial = '0') {
  chosen = [];
  component = mount(Harness, { target, props: { options, initial, chosen } });
  flushSync();
}

const radios = () => Array.from(target.querySelectorAll<HTMLButtonElement>('[role="radio"]'));
const indicator = () => target.querySelector<HTMLElement>('.indicator');
const group = () => target.querySelector<HTMLElement>('[role="radiogroup"]')!;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['performance', 'setTimeout', 'clearTimeout'] });
  document.body.replaceChildren();
  target = document.createElement('div');
  document.body.append(target);
});

afterEach(() => {
  unmount(component);
  vi.useRealTimers();
});

describe('Segmented', () => {
  it('is a named radio group whose active option is checked and alone in the tab order', () => {
    render('180');
    expect(group().getAttribute('aria-label')).toBe('Angle');
    expect(radios().map((r) => r.getAttribute('aria-checked'))).toEqual(['false', 'false', 'true']);
    expect(radios().map((r) => r.tabIndex)).toEqual([-1, -1, 0]);
    expect(radios()[1].disabled).toBe(true);
  });

  it('a click chooses; the indicator slides to an option chosen by the user', () => {
    render('0');
    expect(indicator()!.classList.contains('slide')).toBe(false);
    group().dispatchEvent(new Event('pointerdown', { bubbles: true }));
    radios()[2].click();
    flushSync();
    expect(chosen).toEqual(['180']);
    expect(radios()[2].getAttribute('aria-checked')).toBe('true');
    expect(indicator()!.classList.contains('slide')).toBe(true);
  });

  it('a change from outside, long after any interaction, jumps', () => {
    render('0');
    group().dispatchEvent(new Event('pointerdown', { bubbles: true }));
    vi.advanceTimersByTime(300);
    component.setValue!('180');
    flushSync();
    expect(indicator()!.classList.contains('slide')).toBe(false);
  });

  it('arrow keys skip the disabled option and move the focus; clicking the active one reports nothing', () => {
    render('0');
    radios()[0].focus();
    radios()[0].dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true }));
    flushSync();
    expect(chosen).toEqual(['180']);
    expect(document.activeElement).toBe(radios()[2]);
    radios()[2].click();
    flushSync();
    expect(chosen).toEqual(['180']);
  });

  it('the indicator is dimmed on a disabled active option and absent without an active one', () => {
    render('90');
    expect(indicator()!.classList.contains('dimmed')).toBe(true);
    component.setValue!('45');
    flushSync();
    expect(indicator()).toBeNull();
    expect(radios()[0].tabIndex).toBe(0);
  });
});
