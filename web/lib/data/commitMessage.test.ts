// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { commitMessage } from './commitMessage';

describe('commitMessage', () => {
  it.each([
    ['course.add', undefined, 'course.add'],
    ['course.add', '', 'course.add'],
    ['course.add', '   ', 'course.add'],
    ['course.add', 'Organic  chemistry', 'course.add: Organic chemistry'],
    ['topic.rename', 'Acids\n→\tBases ', 'topic.rename: Acids → Bases'],
  ])('%s with %j reads %j', (verb, subject, expected) => {
    expect(commitMessage(verb, subject)).toBe(expected);
  });
});
