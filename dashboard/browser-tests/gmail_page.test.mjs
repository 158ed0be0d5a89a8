// The Gmail page against the real watcher and a fake of Google's sign-in and Gmail: switching the
// connector on opens the sign-in in "the browser" (a stand-in that follows the consent redirect),
// the page then says it is signed in, and the starred messages show as chips on the main page.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { chmod, mkdir, readFile, stat, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { dashboardDir, freePort, launchBrowser, makeHome, openPage, startFakeWebServices, startWatcher } from './harness.mjs';

let port, home, watcher, browser, fake;
const url = (path = '/') => `http://127.0.0.1:${port}${path}`;
const shots = join(dashboardDir, 'browser-tests', 'screenshots');

before(async () => {
  port = await freePort();
  fake = await startFakeWebServices();
  const fakeUrl = fake.url;
  home = await makeHome({ 'alpha/CLAUDE.md': '# alpha\n' }, port);
  const configPath = join(home.home, '.varnholt-config.json');
  const config = JSON.parse(await readFile(configPath, 'utf8'));
  config.gmail_api_url = fakeUrl;
  config.gmail_connector = { enabled: false, import_starred: true, labels: ['Action Required'] };
  await writeFile(configPath, JSON.stringify(config));
  await mkdir(join(home.home, '.ostrel'), { recursive: true });
  await writeFile(
    join(home.home, '.ostrel', 'gmail-credentials.json'),
    JSON.stringify({
      installed: {
        client_id: 'client-1.apps.example',
        client_secret: 'client-secret-1',
        auth_uri: `${fakeUrl}/o/oauth2/auth`,
        token_uri: `${fakeUrl}/token`,
      },
    }),
  );
  // The user's browser: follows the consent page's redirect back to the watcher's loopback.
  const bin = join(home.home, 'bin');
  await mkdir(bin, { recursive: true });
  await writeFile(join(bin, 'xdg-open'), '#!/bin/sh\necho "$1" >> "$HOME/opened.txt"\nexec curl -s -L -o /dev/null "$1"\n');
  await chmod(join(bin, 'xdg-open'), 0o700);
  watcher = await startWatcher(home.home, port, { PATH: `${bin}:${process.env.PATH}` });
  browser = await launchBrowser();
  await mkdir(shots, { recursive: true });
});

after(async () => {
  await browser?.close();
  await watcher?.stop();
  fake?.stop();
  await home?.cleanup();
});

describe('gmail page', () => {
  it('signs in through the browser and shows the messages as chips', async () => {
    const { page, context, errors } = await openPage(browser, url('/connectors/gmail'));
    await page.waitForLoadState('networkidle');
    await page.click('text=Enable Gmail connector');
    await page.waitForSelector('[data-test=sign-in] strong:text-is("Signed in")', { timeout: 30000 });
    const opened = await readFile(join(home.home, 'opened.txt'), 'utf8');
    assert.match(opened, /code_challenge_method=S256/);
    assert.equal((await stat(join(home.home, '.ostrel', 'gmail-token.json'))).mode & 0o777, 0o600);
    await page.screenshot({ path: join(shots, 'gmail.png') });

    await page.goto(url('/'));
    await page.waitForSelector('[data-connector=gmail] .chip', { timeout: 45000 });
    const chips = await page.$$eval('[data-connector=gmail] .chip', (els) => els.map((e) => e.textContent.trim()));
    assert.deepEqual(chips, ['Lease renewal', '(no subject)']);
    await page.screenshot({ path: join(shots, 'gmail-chips.png') });
    const html = await page.content();
    for (const secret of ['ya29.fresh-access', '1//rotated-refresh', 'client-secret-1']) {
      assert.ok(!html.includes(secret), `${secret} in the page`);
      assert.ok(!watcher.log().includes(secret), `${secret} in the log`);
    }
    assert.deepEqual(errors, []);
    await context.close();
  });
});
