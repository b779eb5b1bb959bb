#pragma once

// Registers the program's own QML types: "Line" and "LineWithArrow" in
// "CustomComponents" 1.0, the uncreatable domain types in "Zavix.Domain" 1.0,
// and the module "Zavix.ViewModel" 1.0 that pages import. It has to run before
// any QML is loaded: the start-up hands it to qAddPreRoutine before the
// application object is made, so that it runs inside the object's constructor.
void registerQmlTypes();
