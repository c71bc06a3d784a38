// The connector step: the form of the chosen service, shown afresh each time the step is.
import { AxonautForm } from './AxonautForm';
import { HelloAssoForm } from './HelloAssoForm';
import { ListsForm } from './ListsForm';
import { MysqlForm } from './MysqlForm';
import { WeezeventForm } from './WeezeventForm';
import type { ConnectorFormProps } from './ConnectorFrame';
import type { ConnectorId } from './tiles';

export function ConnectorStep({ connector, ...props }: ConnectorFormProps & { connector: ConnectorId }) {
  if (connector === 'lists') return <ListsForm {...props} />;
  if (connector === 'mysql') return <MysqlForm {...props} />;
  if (connector === 'helloasso') return <HelloAssoForm {...props} />;
  if (connector === 'weezevent') return <WeezeventForm {...props} />;
  if (connector === 'axonaut') return <AxonautForm {...props} />;
  // The other tiles are disabled until their form is built.
  return null;
}
