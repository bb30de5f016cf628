/*
 * Looks for the element array at two depths of a parsed answer, then copies out its objects.
 */
#include "services/list_answer.h"

std::vector<Json> listAnswerObjects(const Json& body)
{
    std::vector<Json> out;
    if (!body.is_object())
        return out;
    const Json* list = nullptr;
    if (const auto data = body.find("data"); data != body.end()) {
        if (data->is_array())
            list = &*data;
        else if (data->is_object())
            if (const auto inner = data->find("data"); inner != data->end() && inner->is_array())
                list = &*inner;
    }
    // `list` stays null when neither depth holds an array, so the result is empty.
    if (list)
        for (const Json& element : *list)
            if (element.is_object())
                out.push_back(element);
    return out;
}
