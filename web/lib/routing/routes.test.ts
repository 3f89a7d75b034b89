// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { link, matchRoute, type Route } from './routes';

describe('matchRoute', () => {
  it.each<[string, string, Route]>([
    ['/', '', { name: 'dashboard', params: {}, query: {} }],
    ['/index.html', '', { name: 'dashboard', params: {}, query: {} }],
    ['/sync', '', { name: 'sync', params: {}, query: {} }],
    ['/sync/', '', { name: 'sync', params: {}, query: {} }],
    ['/course/c%2F1', '', { name: 'course', params: { id: 'c/1' }, query: {} }],
    ['/course/42/settings', '', { name: 'courseSettings', params: { id: '42' }, query: {} }],
    ['/viewer/d1', '?page=3&x=1', { name: 'viewer', params: { docId: 'd1' }, query: { page: '3' } }],
    ['/exercises', '?mode=exam&course=c1&topic=', { name: 'exercises', params: {}, query: { course: 'c1', mode: 'exam' } }],
    ['/lexicon', '?entry=e%3A1', { name: 'lexicon', params: {}, query: { entry: 'e:1' } }],
    ['/progress', '', { name: 'progress', params: {}, query: {} }],
    ['/history', '', { name: 'history', params: {}, query: {} }],
    ['/settings', '', { name: 'settings', params: {}, query: {} }],
    ['/nowhere', '', { name: 'notfound', params: {}, query: {} }],
    ['/course', '', { name: 'notfound', params: {}, query: {} }],
    ['/course/%E0%A4%A', '', { name: 'notfound', params: {}, query: {} }],
    ['/sync/extra', '', { name: 'notfound', params: {}, query: {} }],
    ['/SYNC', '', { name: 'notfound', params: {}, query: {} }],
  ])('%s%s', (pathname, search, route) => {
    expect(matchRoute(pathname, search)).toEqual(route);
  });
});

describe('link', () => {
  it.each<[Parameters<typeof link>, string]>([
    [['dashboard'], '/'],
    [['sync'], '/sync'],
    [['course', { id: 'a b/c' }], '/course/a%20b%2Fc'],
    [['viewer', { docId: 'd1' }, { page: 4 }], '/viewer/d1?page=4'],
    [['exercises', {}, { mode: 'train', course: 'c1', topic: undefined, other: 'x' }], '/exercises?course=c1&mode=train'],
  ])('%j gives %s', (args, path) => {
    expect(link(...args)).toBe(path);
  });

  it('builds paths that match back to the same route', () => {
    const path = link('lexicon', {}, { course: 'c 1', entry: 'ä' });
    const url = new URL(path, 'velmora://localhost');
    expect(matchRoute(url.pathname, url.search)).toEqual({ name: 'lexicon', params: {}, query: { course: 'c 1', entry: 'ä' } });
  });
});
