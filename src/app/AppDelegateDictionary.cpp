#include "app/AppDelegate.h"

#include "app/LayerAdapters.h"
#include "refinement/DictionaryViewModel.h"

namespace tv {

// The Dictionary pane's model and the dictionary files it edits, which it keeps alive: the
// application may replace its own while the model lives. The learner is the application's to
// keep (it never frees one a model may still hold).
struct AppDelegate::DictionaryEditor {
    std::shared_ptr<VocabularyService> vocabulary;
    std::shared_ptr<SmartCorrectionService> corrections;
    std::shared_ptr<WordReplacementService> replacements;
    LearnerService* learner = nullptr;
    std::unique_ptr<DictionaryViewModel> model;
};

DictionaryViewModel* AppDelegate::dictionaryModel() {
    DictionaryEditor* editor = dictionaryEditor_.get();
    if (editor && editor->vocabulary == vocabulary_ && editor->corrections == smartCorrections_ &&
        editor->replacements == wordReplacements_ && editor->learner == shadowLearner_.get())
        return editor->model.get();
    const auto objects = LayerAdapters::dictionaryObjectsOf(vocabulary_.get(), smartCorrections_.get(),
                                                            wordReplacements_.get(), shadowLearner_.get());
    if (!objects) {
        dictionaryEditor_.reset();
        return nullptr;
    }
    auto made = std::make_shared<DictionaryEditor>();
    made->vocabulary = vocabulary_;
    made->corrections = smartCorrections_;
    made->replacements = wordReplacements_;
    made->learner = shadowLearner_.get();
    made->model = std::make_unique<DictionaryViewModel>(*objects->vocabulary, *objects->smartCorrections,
                                                         *objects->wordReplacements, objects->shadowLearner);
    dictionaryEditor_ = std::move(made);
    return dictionaryEditor_->model.get();
}

}  // namespace tv
