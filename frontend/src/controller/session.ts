// Finding the session a controller window serves: the back end may register the window a
// moment after the page starts, so the query is retried.
export interface SelfSession {
  sessionId: string;
  visible?: boolean;
  freeDrag?: boolean;
}

export async function findSelfSession(
  query: () => Promise<SelfSession | null>,
  tries = 10,
  delayMs = 50,
): Promise<SelfSession | null> {
  for (let i = 0; i < tries; i++) {
    if (i > 0) await new Promise((r) => setTimeout(r, delayMs));
    let reply: SelfSession | null = null;
    try {
      reply = await query();
    } catch {
      reply = null;
    }
    if (reply !== null && reply !== undefined) return reply;
  }
  return null;
}
