// The message of the checklist's and the cost's benchmarks, so that both time the same campaign: a shop's
// greeting with three merge fields, a function on the town and a link.
#pragma once
#include <string>

#include "bench_run.h"
#include "ops/front.h"

namespace tolvix::bench {

// `town` is the cell name of the town column ("c<id>").
inline void set_shop_message(api::DocCall& call, const std::string& town) {
    must(api::run_operation(call, "functions_set",
                            api::Json{{"functions",
                                       {{{"name", "Accueil"},
                                         {"rules", {{{"field", town}, {"op", "equals"}, {"value", "Lyon"}}}},
                                         {"any", false},
                                         {"ifTrue", "à deux pas de chez vous"},
                                         {"ifFalse", "près de chez vous"}}}}}),
         "functions_set");
    must(api::run_operation(call, "message_set",
                            api::Json{{"message",
                                       {{"text", "Bonjour {{Prénom}} {{Nom}} de {{Ville}} : notre magasin, {{Accueil}}, "
                                                 "vous attend. https://exemple.fr/soldes"},
                                        {"sender", "Boutique"},
                                        {"strategy", "commercial"}}}}),
         "message_set");
}

}  // namespace tolvix::bench
