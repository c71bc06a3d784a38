// A screen's style room: its sheet's rules sit inside `:where(.scope-<name>)`, so they reach only what is drawn
// inside this element and keep their own weight. It draws no box of its own (display: contents).
import type { ComponentType, ReactNode } from 'react';

export function Scope({ name, children }: { name: string; children: ReactNode }) {
  return <div className={`scope scope-${name}`}>{children}</div>;
}

// The component drawn inside its screen's room: what a screen hands to the shell goes through this.
export function scoped<P extends object>(name: string, Component: ComponentType<P>): ComponentType<P> {
  function Scoped(props: P) {
    return (
      <Scope name={name}>
        <Component {...props} />
      </Scope>
    );
  }
  Scoped.displayName = `Scoped(${Component.displayName ?? Component.name})`;
  return Scoped;
}
