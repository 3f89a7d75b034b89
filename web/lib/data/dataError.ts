import { errorText } from '../errorText';

/** The error of a data-module Result: a text and an HTTP-like status (0 when none applies). */
export interface DataError {
  readonly message: string;
  readonly status: number;
}

export function dataError(failure: unknown, status = 0): DataError {
  return { message: errorText(failure), status };
}
