// The radio buttons that choose the rows a row tool acts on.
import { tr } from '../foundation/i18n';
import { formatNumber } from '../foundation/format/numbers';
import { offeredScopes, scopeLabel, scopeTarget, type RowScope, type ScopeChoice } from './rowScope';

export interface ScopeChooserProps {
  name: string;
  scope: RowScope;
  value: ScopeChoice;
  onChange: (choice: ScopeChoice) => void;
  disabled?: boolean;
}

export function ScopeChooser({ name, scope, value, onChange, disabled }: ScopeChooserProps) {
  const current = scopeTarget(scope, value).choice;
  return (
    <div className="scope-chooser" role="radiogroup">
      {offeredScopes(scope).map((choice) => (
        <label key={choice} className="radio-line">
          <input
            type="radio"
            name={name}
            value={choice}
            checked={current === choice}
            disabled={disabled}
            onChange={() => onChange(choice)}
          />
          {tr(scopeLabel[choice], { n: formatNumber(scopeTarget(scope, choice).count) })}
        </label>
      ))}
    </div>
  );
}
