import { isLocalOnly } from './deviceSettings';
import { setServerToken } from './serverConnection';

/** A signed-in account as the server describes it. */
export type SignedInUser = Readonly<Record<string, unknown>>;

export type GateState =
  | { readonly status: 'loading' }
  | { readonly status: 'authenticated'; readonly user: SignedInUser | null }
  | { readonly status: 'unauthenticated' }
  | { readonly status: 'unconfigured' };

/** The sign-in gate: the pages show only once it lets the user in. */
class SignInGate {
  state = $state.raw<GateState>({ status: 'loading' });

  /**
   * Without a server there is nobody to sign in to, so the desktop shell lets the user in at
   * once. With a server the gate waits for the server's sign-in, which is not built yet.
   */
  start(): void {
    if (isLocalOnly()) this.state = { status: 'authenticated', user: null };
  }

  signOut(): void {
    setServerToken('');
    this.state = { status: 'unauthenticated' };
  }
}

export const signInGate = new SignInGate();
