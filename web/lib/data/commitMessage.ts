/**
 * A change's message: a dotted verb ("course.add", "topic.rename"), alone or followed by a colon
 * and its subject, with white space collapsed so that the history reads one line per change.
 */
export function commitMessage(verb: string, subject = ''): string {
  const text = subject.trim() === '' ? verb : `${verb}: ${subject}`;
  return text.replace(/\s+/g, ' ').trim();
}
