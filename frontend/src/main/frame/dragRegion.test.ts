// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { dragRegion, startsDrag } from './dragRegion';

describe('window drag region', () => {
  function bar() {
    const header = document.createElement('header');
    const title = document.createElement('h1');
    const button = document.createElement('button');
    const icon = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
    button.append(icon);
    header.append(title, button);
    document.body.replaceChildren(header);
    return { header, title, button, icon };
  }

  it('a primary press on the bar or a plain child starts a move; on a control, or another button, it does not', () => {
    const { header, title, button, icon } = bar();
    expect(startsDrag(header, 0)).toBe(true);
    expect(startsDrag(title, 0)).toBe(true);
    expect(startsDrag(button, 0)).toBe(false);
    expect(startsDrag(icon, 0)).toBe(false);
    expect(startsDrag(title, 2)).toBe(false);
    expect(startsDrag(null, 0)).toBe(false);
  });

  it('the action starts the move on pointerdown and stops listening when destroyed', async () => {
    const { header, title, button } = bar();
    let moves = 0;
    const action = dragRegion(header, async () => void moves++);
    const press = (el: Element) => el.dispatchEvent(Object.assign(new Event('pointerdown', { bubbles: true }), { button: 0 }));
    press(title);
    press(button);
    expect(moves).toBe(1);
    action.destroy();
    press(title);
    expect(moves).toBe(1);
  });
});
