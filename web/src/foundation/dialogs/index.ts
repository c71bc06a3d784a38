// The page's modal questions and the host that shows them.
export { DialogHost, ModalBackdrop, NoticeLine, firstTabStop } from './DialogHost';
export { askChoice, askText, confirmDanger, confirmWithCount, countMatches } from './requests';
export type { ChoiceButton, ChoiceRequest, CountRequest } from './requests';
export { handFocusTo, resetFocusHandOff, settleFocus, useFocusTarget } from './focusHandOff';
