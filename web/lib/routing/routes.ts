// The route table: each route's path pattern and the query keys it reads.

export type RouteName =
  | 'dashboard'
  | 'course'
  | 'courseSettings'
  | 'viewer'
  | 'exercises'
  | 'progress'
  | 'lexicon'
  | 'sync'
  | 'history'
  | 'settings'
  | 'notfound';

export interface Route {
  readonly name: RouteName;
  readonly params: Readonly<Record<string, string>>;
  readonly query: Readonly<Record<string, string>>;
}

interface RouteShape {
  /** Path segments; ":name" takes one segment as a parameter. */
  readonly segments: readonly string[];
  readonly query: readonly string[];
}

const table: Record<Exclude<RouteName, 'notfound'>, RouteShape> = {
  dashboard: { segments: [], query: [] },
  course: { segments: ['course', ':id'], query: [] },
  courseSettings: { segments: ['course', ':id', 'settings'], query: [] },
  viewer: { segments: ['viewer', ':docId'], query: ['page'] },
  exercises: { segments: ['exercises'], query: ['course', 'topic', 'mode'] },
  progress: { segments: ['progress'], query: [] },
  lexicon: { segments: ['lexicon'], query: ['course', 'entry'] },
  sync: { segments: ['sync'], query: [] },
  history: { segments: ['history'], query: [] },
  settings: { segments: ['settings'], query: [] },
};

// The desktop program opens its window on "/index.html"; that is the root page too.
const ROOT_ALIASES = new Set(['/', '/index.html']);

export function matchRoute(pathname: string, search: string): Route {
  const path = pathname.length > 1 ? pathname.replace(/\/$/, '') : pathname;
  const parts = ROOT_ALIASES.has(path) ? [] : path.split('/').slice(1);
  for (const [name, shape] of Object.entries(table) as [RouteName, RouteShape][]) {
    const params = matchSegments(shape.segments, parts);
    if (params !== null) return { name, params, query: pickQuery(shape.query, search) };
  }
  return { name: 'notfound', params: {}, query: {} };
}

function matchSegments(segments: readonly string[], parts: readonly string[]): Record<string, string> | null {
  if (segments.length !== parts.length) return null;
  const params: Record<string, string> = {};
  for (const [i, segment] of segments.entries()) {
    const part = parts[i]!;
    if (segment.startsWith(':')) {
      const value = decodeSegment(part);
      if (value === null || value === '') return null;
      params[segment.slice(1)] = value;
    } else if (segment !== part) {
      return null;
    }
  }
  return params;
}

function decodeSegment(part: string): string | null {
  try {
    return decodeURIComponent(part);
  } catch {
    return null;
  }
}

function pickQuery(keys: readonly string[], search: string): Record<string, string> {
  const given = new URLSearchParams(search);
  const query: Record<string, string> = {};
  for (const key of keys) {
    const value = given.get(key);
    if (value !== null && value !== '') query[key] = value;
  }
  return query;
}

/** The path of a route, with its parameters filled in and its query keys that have a value. */
export function link(
  name: Exclude<RouteName, 'notfound'>,
  params: Readonly<Record<string, string>> = {},
  query: Readonly<Record<string, string | number | undefined>> = {},
): string {
  const shape = table[name];
  const path = shape.segments
    .map((segment) => (segment.startsWith(':') ? encodeURIComponent(params[segment.slice(1)] ?? '') : segment))
    .join('/');
  const search = new URLSearchParams();
  for (const key of shape.query) {
    const value = query[key];
    if (value !== undefined && value !== '') search.set(key, String(value));
  }
  const text = search.toString();
  return `/${path}${text === '' ? '' : `?${text}`}`;
}
