// Offers the blocklist changes to the shell, which hands them to the screens once the back end can make them.
import { blocklistParts } from '../../shell/registry';
import { changeBlocklist } from './changeBlocklist';

blocklistParts.change = changeBlocklist;
