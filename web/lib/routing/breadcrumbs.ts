import { m } from '../../src/paraglide/messages.js';
import type { Route } from './routes';

export interface Crumb {
  readonly label: string;
  /** A link for crumbs above the current page; the current page's own crumb has none. */
  readonly href?: string;
}

/** Names of records that crumbs show, such as a course's title, as the page knows them. */
export type CrumbContext = Readonly<Record<string, string>>;

export function breadcrumbsFor(route: Route, _context: CrumbContext = {}): Crumb[] {
  switch (route.name) {
    case 'sync':
      return [{ label: m.nav_sync() }];
    case 'settings':
      return [{ label: m.settings_title() }];
    case 'notfound':
      return [{ label: m.notfound_title() }];
    default:
      return [];
  }
}
