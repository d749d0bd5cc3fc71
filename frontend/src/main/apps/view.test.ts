import { describe, expect, it } from 'vitest';
import { translateIn } from '../../shared/i18n';
import type { AppEntry, AppSort } from './records';
import type { OpenAppResult, OpenMode } from './appListState';
import { chooseSort, collatorFor, displayOrder, listArea, openFeedback, visibleRows, type NoticeSpec } from './view';

const app = (name: string, pkg: string): AppEntry => ({ name, package: pkg, system: false });
// Fetched order. Names hold digit runs, case and accents; two share a name.
const apps = [
  app('Item 10', 'z.ten'),
  app('item 9', 'y.nine'),
  app('Éclair', 'a.eclair'),
  app('Banana', 'b.banana'),
  app('banana', 'c.banana2'),
];
const sort = (mode: AppSort['mode'], name: 'asc' | 'desc' = 'asc', pkg: 'asc' | 'desc' = 'asc'): AppSort => ({
  mode,
  directions: { name, package: pkg },
});
const en = collatorFor('en');
const names = (rows: { app: AppEntry }[]) => rows.map((r) => r.app.package);

describe('display order', () => {
  it.each([
    ['default keeps the fetched order', sort('default'), ['z.ten', 'y.nine', 'a.eclair', 'b.banana', 'c.banana2']],
    // base letters only (É = e, B = b) and digit runs as numbers (9 before 10); equal names keep fetched order
    ['by name', sort('name'), ['b.banana', 'c.banana2', 'a.eclair', 'y.nine', 'z.ten']],
    ['by name, descending: equal names still keep fetched order', sort('name', 'desc'), ['z.ten', 'y.nine', 'a.eclair', 'b.banana', 'c.banana2']],
    ['by package', sort('package'), ['a.eclair', 'b.banana', 'c.banana2', 'y.nine', 'z.ten']],
    ['by package, descending; the name direction does not count', sort('package', 'asc', 'desc'), ['z.ten', 'y.nine', 'c.banana2', 'b.banana', 'a.eclair']],
  ])('%s', (_name, s, expected) => {
    expect(names(displayOrder(apps, [], s, undefined, en))).toEqual(expected);
  });

  it('recent: newest first, never opened counts as 0 and keeps fetched order', () => {
    const usage = { 'a.eclair': { lastOpenedAt: 50, launchCount: 1 }, 'c.banana2': { lastOpenedAt: 90, launchCount: 3 } };
    expect(names(displayOrder(apps, [], sort('recent'), usage, en))).toEqual(['c.banana2', 'a.eclair', 'z.ten', 'y.nine', 'b.banana']);
  });

  it('pinned apps come first, each part in the mode’s order', () => {
    const rows = displayOrder(apps, ['z.ten', 'b.banana', 'not.there'], sort('name'), undefined, en);
    expect(names(rows)).toEqual(['b.banana', 'z.ten', 'c.banana2', 'a.eclair', 'y.nine']);
    expect(rows.map((r) => r.pinned)).toEqual([true, true, false, false, false]);
  });

  it('the Chinese collator also compares digit runs as numbers', () => {
    const list = [app('应用 10', 'p10'), app('应用 2', 'p2')];
    expect(names(displayOrder(list, [], sort('name'), undefined, collatorFor('zh')))).toEqual(['p2', 'p10']);
  });
});

describe('search and group labels', () => {
  const ordered = displayOrder(apps, ['a.eclair'], sort('default'), undefined, en);

  it.each([
    ['empty query shows all, with labels', '', ['a.eclair', 'z.ten', 'y.nine', 'b.banana', 'c.banana2'], ['pinned', 'all', null, null, null]],
    ['spaces only count as empty', '   ', ['a.eclair', 'z.ten', 'y.nine', 'b.banana', 'c.banana2'], ['pinned', 'all', null, null, null]],
    ['case-insensitive in the name, trimmed', '  BANANA ', ['b.banana', 'c.banana2'], [null, null]],
    ['in the package', 'nine', ['y.nine'], [null]],
    ['pinned and another match', 'e', ['a.eclair', 'z.ten', 'y.nine'], ['pinned', 'all', null]],
    ['only the pinned one matches: no labels', 'clair', ['a.eclair'], [null]],
    ['nothing matches', 'zzz', [], []],
  ])('%s', (_name, query, pkgs, groups) => {
    const rows = visibleRows(ordered, query);
    expect(names(rows)).toEqual(pkgs);
    expect(rows.map((r) => r.group)).toEqual(groups);
  });

  it('with every visible app pinned there are no labels', () => {
    const all = displayOrder(apps, apps.map((a) => a.package), sort('default'), undefined, en);
    expect(visibleRows(all, '').every((r) => r.group === null)).toBe(true);
  });
});

describe('sort menu', () => {
  it.each([
    ['a new mode keeps the directions', sort('default', 'desc'), 'name', sort('name', 'desc')],
    ['the current name flips its direction', sort('name', 'asc', 'desc'), 'name', sort('name', 'desc', 'desc')],
    ['the current package flips back', sort('package', 'asc', 'desc'), 'package', sort('package', 'asc', 'asc')],
    ['recent again stays recent', sort('recent', 'desc'), 'recent', sort('recent', 'desc')],
  ] as const)('%s', (_name, current, mode, expected) => {
    expect(chooseSort(current, mode)).toEqual(expected);
  });
});

describe('list area and notices after an opening', () => {
  const err = { code: 'x' };
  it.each([
    ['nothing loaded, loading', null, true, null, 0, 'loading'],
    ['nothing loaded, not yet started', null, false, null, 0, 'loading'],
    ['nothing loaded, failed', null, false, err, 0, 'error'],
    ['a list shown, a refresh failing', [app('a', 'a')], false, err, 1, 'rows'],
    ['a list shown while refreshing', [app('a', 'a')], true, null, 1, 'rows'],
    ['an empty list', [], false, null, 0, 'empty'],
    ['the search leaves nothing', [app('a', 'a')], false, null, 0, 'noMatch'],
  ])('%s', (_name, list, loading, error, rows, kind) => {
    expect(listArea(list, loading, error, rows).kind).toBe(kind);
  });

  const t = (k: string, p?: Record<string, unknown>) => translateIn('en', k, p);
  it.each([
    ['virtual', { startedWindow: true, sessions: [] }, { kind: 'success', text: 'Opened Maps in a virtual window' }],
    ['main', { startedWindow: true, sessions: [] }, { kind: 'success', text: 'Started the main mirror and opened Maps' }],
    ['main', { startedWindow: false, sessions: [] }, { kind: 'success', text: 'Opened Maps in the main mirror' }],
    ['virtual', { startedWindow: true, sessions: [], notice: { code: 'session.windowArrangementDegraded' } }, { kind: 'warning', text: t('session.windowArrangementDegraded') }],
  ] as [OpenMode, OpenAppResult, NoticeSpec][])('mode %s, reply %j', (mode, reply, expected) => {
    expect(openFeedback(t, reply, mode, 'Maps')).toEqual(expected);
  });
});
