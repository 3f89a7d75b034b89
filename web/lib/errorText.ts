/** A readable text for anything thrown or rejected: library errors, strings, plain objects. */
export function errorText(value: unknown): string {
  if (typeof value === 'string') return value;
  if (value instanceof Error && value.message !== '') return value.message;
  if (typeof value === 'object' && value !== null && 'message' in value) {
    const { message } = value;
    if (typeof message === 'string' && message !== '') return message;
  }
  const json = jsonText(value);
  return json !== undefined && json !== '{}' ? json : String(value);
}

function jsonText(value: unknown): string | undefined {
  try {
    return JSON.stringify(value);
  } catch {
    return undefined;
  }
}
