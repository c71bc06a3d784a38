// Waits in the page tests are bounds against a hang, not speed checks: a busy two-core machine must
// pass them too, so they are wide.
import { configure } from '@testing-library/dom';

configure({ asyncUtilTimeout: 30_000 });
