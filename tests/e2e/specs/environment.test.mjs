// The Environment page over the real program: the folder's state as get_env_status reports it,
// the first-run guide while the default folder is empty, and moving the scrcpy folder through
// the page's folder field to a folder holding the fake tools and back to the default.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { App, Display, distFiles, freshHome, freshTempDir, installFakeTools, readConfig, shutdown, waitFor } from '../lib/harness.mjs';

let display;
before(async () => {
  display = await Display.start();
});
after(shutdown);

const hasFrontEnd = distFiles().includes('/index.html');

const pillState = (main) =>
  main.evaluate(() => document.querySelector('section[data-page="environment"] [data-testid="env-pill"]')?.dataset.state ?? null);
const folderField = (main) => main.locator('section[data-page="environment"] [data-testid="env-folder"] input');

test('the page shows the folder state and moves the scrcpy folder through its field', { skip: !hasFrontEnd && 'no front-end build', timeout: 120000 }, async () => {
  const home = await freshHome();
  // A folder name with a blank and markup characters: shown and stored as text.
  const tools = path.join(freshTempDir('pw-e2e-tools-'), 'my <b>tools</b>');
  await installFakeTools(tools);
  const app = await App.launch(display, home);
  try {
    const main = await app.page('index.html');
    await waitFor(() => main.evaluate(() => document.querySelectorAll('nav [data-nav]').length === 11), { what: 'the sidebar' });

    // The default folder is empty: not ready, and the guide says so with the folder's path.
    await waitFor(async () => (await pillState(main)) === 'not-ready', { what: 'the not-ready status' });
    const status = await app.invoke(main, 'get_env_status');
    assert.equal(status.ok, true);
    assert.deepEqual(status.value.missing, ['scrcpy', 'adb']);
    const guide = main.locator('[role="dialog"]:has([data-testid="env-guide"])');
    await guide.waitFor({ state: 'visible' });
    assert.ok((await guide.textContent()).includes(status.value.dir), 'the guide names the folder');
    await main.keyboard.press('Escape');
    await guide.waitFor({ state: 'detached' });

    await main.click('nav [data-nav="environment"]');
    const field = folderField(main);
    assert.equal(await field.inputValue(), status.value.dir);

    // Typing the fake tools' folder (with blanks around it) and pressing Enter applies it.
    await field.fill(`  ${tools}  `);
    await field.press('Enter');
    await waitFor(async () => (await pillState(main)) === 'ready', { what: 'the ready status after the folder change' });
    const moved = await app.invoke(main, 'get_env_status');
    assert.deepEqual(
      { dir: moved.value.dir, ready: moved.value.ready, missing: moved.value.missing, isCustom: moved.value.isCustom },
      { dir: tools, ready: true, missing: [], isCustom: true },
    );
    assert.equal(readConfig(home).scrcpyDir, tools, 'stored trimmed');
    assert.equal(await field.inputValue(), tools);
    assert.equal(await main.evaluate(() => document.querySelector('section[data-page="environment"] b')), null, 'no markup from the path');

    // A relative path is refused under the field and changes nothing.
    await field.fill('tools/scrcpy');
    await main.click('section[data-page="environment"] [data-testid="env-folder"] button.primary');
    const refusal = main.locator('section[data-page="environment"] [data-testid="env-folder"] [role="alert"]');
    await refusal.waitFor({ state: 'visible' });
    assert.ok((await refusal.textContent()).includes('scrcpy 目录必须是绝对路径'));
    assert.equal(readConfig(home).scrcpyDir, tools);

    // Reset from the folder menu goes back to the default folder.
    await main.click('section[data-page="environment"] [data-testid="env-folder"] button[aria-haspopup="menu"]');
    await main.click('section[data-page="environment"] [role="menu"] button:nth-child(2)');
    await waitFor(async () => (await pillState(main)) === 'not-ready', { what: 'the not-ready status after the reset' });
    const back = await app.invoke(main, 'get_env_status');
    assert.equal(back.value.dir, status.value.dir);
    assert.equal(back.value.isCustom, false);
    assert.equal(readConfig(home).scrcpyDir, null);
    assert.equal(await field.inputValue(), status.value.dir);
  } finally {
    await app.stop();
  }
});
