#pragma once
// What the base forms' component walk recognises besides controls and their fonts. A component
// takes part by implementing one of these interfaces; the walk finds it through dynamic_cast, so the
// grids, status bars, CSV export filters and datasets of other units need no dependency on the forms.
#include <functional>
#include <string>

namespace tolva::db {
class Query;
}

namespace tolva::diagnostics {
struct LoggedDataSet;
}

namespace tolva::forms {

// Grids: switched to double-buffered painting (a flag only; Qt always double-buffers).
class IDoubleBufferable {
public:
    virtual void SetDoubleBuffered(bool on) = 0;

protected:
    ~IDoubleBufferable() = default;
};

// Fonts that are not the component's own Font (check-group caption fonts, status-bar panels,
// the application-events fonts): each gets the form's character set, in the component's order.
class ICharsetAware {
public:
    virtual void ApplyCharset(int charset) = 0;

protected:
    ~ICharsetAware() = default;
};

// CSV export filters: their separator comes from the product ini.
class ICsvSeparatorTarget {
public:
    virtual void SetSeparator(const std::string& separator) = 0;

protected:
    ~ICsvSeparatorTarget() = default;
};

// A dataset component with the four events the SQL logging hooks bind (each a single slot: the
// hook is bound only while the slot is empty).
class ILoggableDataSet {
public:
    using Event = std::function<void(ILoggableDataSet&)>;
    virtual Event& BeforeOpenEvent() = 0;
    virtual Event& BeforeInsertEvent() = 0;
    virtual Event& BeforeRefreshEvent() = 0;
    virtual Event& BeforeDeleteEvent() = 0;
    // The five statements and the current record as the logs see them.
    virtual diagnostics::LoggedDataSet LogSnapshot() = 0;

protected:
    ~ILoggableDataSet() = default;
};

// A query component whose BeforeExecute the SQL logging hook binds.
class ILoggableQuery {
public:
    virtual db::Query& LoggedQuery() = 0;
    // "Name_Owner_..." for the log file name.
    virtual std::string LogNameChain() const = 0;

protected:
    ~ILoggableQuery() = default;
};

}  // namespace tolva::forms
