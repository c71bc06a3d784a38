// The connector step: the form of the chosen service, shown afresh each time the step is.
import { EdealForm } from './EdealForm';
import { ListsForm } from './ListsForm';
import { MysqlForm } from './MysqlForm';
import { PrestashopForm } from './PrestashopForm';
import { WoocommerceForm } from './WoocommerceForm';
import { AxonautForm } from './AxonautForm';
import { HelloAssoForm } from './HelloAssoForm';
import { WeezeventForm } from './WeezeventForm';
import type { ConnectorFormProps } from './ConnectorFrame';
import type { ConnectorId } from './tiles';

export function ConnectorStep({ connector, ...props }: ConnectorFormProps & { connector: ConnectorId }) {
  if (connector === 'lists') return <ListsForm {...props} />;
  if (connector === 'mysql') return <MysqlForm {...props} />;
  if (connector === 'prestashop') return <PrestashopForm {...props} />;
  if (connector === 'woocommerce') return <WoocommerceForm {...props} />;
  if (connector === 'edeal') return <EdealForm {...props} />;
  if (connector === 'helloasso') return <HelloAssoForm {...props} />;
  if (connector === 'weezevent') return <WeezeventForm {...props} />;
  if (connector === 'axonaut') return <AxonautForm {...props} />;
  // The other tiles are disabled until their form is built.
  return null;
}
