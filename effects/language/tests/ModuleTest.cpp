/*
 * Exercises a Module as factory, container and string pool, with the stress on who owns a node or
 * name at each moment. Nodes come out of the factories unattached, the Add calls hand them to the
 * module, and the Remove calls hand them back for the test to delete. The fixture tests share one
 * module, while the teardown tests create and delete their own so that the order of destruction is
 * part of what they check.
 */
#include "SyntaxTestSupport.h"

#include <string>
#include <vector>

using namespace Corvane::Effects;
using Corvane::Effects::Testing::IsCleared;
using Corvane::Effects::Testing::Range;

namespace {

// Both helpers return nodes that are not yet in the module, so a test must either add them or
// delete them itself.
class ModuleContents : public Corvane::Effects::Testing::ModuleTest
{
protected:
    InterfaceDefinition* Interface(const char* name)
    {
        InterfaceDefinition* definition = module->CreateInterfaceDefinition();
        definition->SetName(S(name));
        return definition;
    }

    // Makes a void function with an empty body, so definitions differ only in name and parameters,
    // which is all the lookup and removal tests need.
    FunctionDefinition* Function(const char* name, std::initializer_list<FunctionParameter*> parameters = {})
    {
        return module->CreateFunctionDefinition(Proto(name, T(kType_Void), parameters), Block({}));
    }
};

}

TEST_F(ModuleContents, FactoriesMakeUnattachedNodesWithClearedRanges)
{
    std::vector<Syntax*> nodes = {
        module->CreateInterfaceDefinition(), module->CreateClassDefinition(), module->CreateStructDefinition(),
        module->CreateEmptyStatement(),      module->CreateSelectionStatement(), module->CreateForStatement(nullptr),
        module->CreateBoolConstant(true),    module->CreateType(kType_Mat3)};
    for (Syntax* node : nodes)
    {
        EXPECT_TRUE(IsCleared(node->GetRange())) << ClassToString(node->GetClass());
        // None of these nodes was added to the module, so each one has to be deleted here.
        delete node;
    }
    // Creating a statement or an interface definition does not register it; the counts move only
    // through the Add calls.
    EXPECT_EQ(module->GetCountStatements(), 0);
    EXPECT_EQ(module->GetCountInterfaceDefinitions(), 0);

    Expression* variable = Var("v");
    EXPECT_EQ(variable->GetModule(), module);
    Statement* statement = ExprStmt(variable);
    EXPECT_EQ(statement->GetModule(), module);
    Declaration* declaration = Decl(T(kType_Int), "i");
    EXPECT_EQ(declaration->GetModule(), module);
    // The statement took over the variable, so deleting the statement is enough and a separate
    // delete of the variable would free it twice.
    delete statement;
    delete declaration;

    // The three parts start as null, so code that walks a selection built step by step can meet
    // missing parts.
    SelectionStatement* selection = module->CreateSelectionStatement();
    EXPECT_EQ(selection->GetCondition(), nullptr);
    EXPECT_EQ(selection->GetThen(), nullptr);
    EXPECT_EQ(selection->GetElse(), nullptr);
    delete selection;

    VariableDeclaration* fresh = Decl(T(kType_Float), "f");
    EXPECT_FALSE(fresh->IsStatic());
    EXPECT_FALSE(fresh->IsConst());
    EXPECT_EQ(fresh->GetStorageQualifier(), kStorage_None);
    EXPECT_EQ(fresh->GetTransformation(), kTransformation_Coord);
    delete fresh;
}

TEST_F(ModuleContents, FloatConstantFactories)
{
    // A constant made from text keeps that text as written, "2.5", whereas one made from a value
    // gets sixteen significant digits, as seen below.
    FloatConstant* fromText = module->CreateFloatConstant(S("2.5"));
    EXPECT_EQ(fromText->GetValue(), 2.5);
    EXPECT_EQ(fromText->GetString()->GetString(), "2.5");

    // The suffix does not disturb the parsed value: "1.5f" reads as 1.5.
    FloatConstant* suffixed = module->CreateFloatConstant(S("1.5f"));
    EXPECT_EQ(suffixed->GetValue(), 1.5);

    FloatConstant* fromValue = module->CreateFloatConstant(2.5);
    EXPECT_EQ(fromValue->GetString()->GetString(), "2.500000000000000");
    // The text is a String of this module's pool.
    String* text = fromValue->GetString();
    // A successful removal passes the string to the caller, hence the delete. The constant still
    // points at it from here on and must not read its text again.
    EXPECT_TRUE(module->RemoveString(text));
    delete text;

    // When both are given, the value is taken as it is and the text is not parsed, so even a text
    // that is no number gives 7.0.
    FloatConstant* both = module->CreateFloatConstant(S("whatever"), 7.0);
    EXPECT_EQ(both->GetValue(), 7.0);

    delete fromText;
    delete suffixed;
    delete both;
    // The removed text is not in the pool any more: the node leaves the pointer alone.
    delete fromValue;
}

TEST_F(ModuleContents, StringPoolDestroyAndRemove)
{
    String* kept = S("kept");
    String* destroyed = S("destroyed");
    // The call takes the pointer by reference and nulls it once the string is destroyed, which is
    // how the caller can tell success from a string that was not in the pool.
    module->DestroyString(destroyed);
    EXPECT_EQ(destroyed, nullptr);

    // A String of another module is left alone, pointer included.
    Module* other = Module::Create(nullptr);
    String* foreign = other->CreateString("foreign");
    String* foreignCopy = foreign;
    module->DestroyString(foreign);
    EXPECT_EQ(foreign, foreignCopy);
    EXPECT_FALSE(module->RemoveString(foreign));
    EXPECT_EQ(foreign->GetString(), "foreign");
    // Both attempts from the wrong module left the string with its own pool, so it goes with the
    // module that made it.
    delete other;

    EXPECT_TRUE(module->RemoveString(kept));
    // The second removal fails because the string has left the pool, yet the object is still alive
    // and now belongs to the test.
    EXPECT_FALSE(module->RemoveString(kept));
    String* keptCopy = kept;
    // Destroying a string that was already removed does nothing and keeps the pointer, so the
    // delete below is the only one.
    module->DestroyString(kept);
    EXPECT_EQ(kept, keptCopy);
    delete kept;
}

TEST_F(ModuleContents, StringPoolStaysConsistentThroughManyRemovals)
{
    // Enough removals to make the pool close its holes several times over.
    std::vector<String*> strings;
    // Each text is its own index, so a mix-up inside the pool would show as a wrong text later on.
    for (int i = 0; i < 2000; ++i)
        strings.push_back(S(std::to_string(i).c_str()));
    // The 2000 strings are split three ways: the 1000 even indices are destroyed here, indices 1,
    // 5, 9 and so on (500) are removed and deleted next, and 3, 7, 11 and so on (500) survive
    // until after the late string joins.
    for (size_t i = 0; i < strings.size(); i += 2)
        module->DestroyString(strings[i]);
    for (size_t i = 1; i < strings.size(); i += 4)
    {
        ASSERT_TRUE(module->RemoveString(strings[i])) << i;
        EXPECT_EQ(strings[i]->GetString(), std::to_string(i));
        delete strings[i];
        strings[i] = nullptr;
    }
    // New strings still join and leave correctly after the compactions.
    String* late = S("late");
    for (size_t i = 3; i < strings.size(); i += 4)
    {
        String* string = strings[i];
        // A null pointer afterwards proves that the pool still found this string after the earlier
        // removals had shifted its contents.
        module->DestroyString(string);
        ASSERT_EQ(string, nullptr) << i;
    }
    EXPECT_TRUE(module->RemoveString(late));
    delete late;
}

TEST_F(ModuleContents, InterfacesOfTheSameName)
{
    InterfaceDefinition* earlier = Interface("ILight");
    InterfaceDefinition* later = Interface("ILight");
    InterfaceDefinition* lens = Interface("ILens");
    module->AddInterfaceDefinition(earlier);
    module->AddInterfaceDefinition(later);
    module->AddInterfaceDefinition(lens);

    // For interfaces the last one added under a name wins, and the count follows the map: three
    // additions give two entries. Names are compared with case, so "ilight" finds nothing.
    EXPECT_EQ(module->GetInterfaceDefinition("ILight"), later);
    EXPECT_EQ(module->GetInterfaceDefinitions().at("ILight"), later);
    EXPECT_EQ(module->GetCountInterfaceDefinitions(), 2);
    EXPECT_EQ(module->GetInterfaceDefinition("ilight"), nullptr);

    // The earlier one is not the map's entry: removing it leaves the entry in place.
    module->RemoveInterfaceDefinition(earlier);
    EXPECT_EQ(module->GetInterfaceDefinition("ILight"), later);
    delete earlier;

    module->RemoveInterfaceDefinition(lens);
    EXPECT_EQ(module->GetInterfaceDefinition("ILens"), nullptr);
    EXPECT_EQ(module->GetCountInterfaceDefinitions(), 1);
    delete lens;
    // The later one goes with the module.
}

TEST_F(ModuleContents, LookupsAnswerTheFirstOfAName)
{
    FunctionDefinition* first = Function("f", {Param(kType_Int, "a")});
    FunctionDefinition* overload = Function("f", {Param(kType_Float, "a")});
    FunctionDefinition* g = Function("g");
    module->AddFunctionDefinition(first);
    module->AddFunctionDefinition(overload);
    module->AddFunctionDefinition(g);
    // Unlike interfaces, functions of one name are all kept, as overloads need. The lookup returns
    // the one added first, and the count below includes both, giving 3 with g.
    EXPECT_EQ(module->GetFunctionDefinition("f"), first);
    EXPECT_EQ(module->GetFunctionDefinition("g"), g);
    EXPECT_EQ(module->GetFunctionDefinition("f "), nullptr);
    EXPECT_EQ(module->GetFunctionDefinition("F"), nullptr);

    StructDefinition* structure = module->CreateStructDefinition();
    structure->SetName(S("Ray"));
    module->AddStructDefinition(structure);
    // A struct without a name can be added and is counted. The search for "Ra" matches nothing and
    // so has to pass over it without tripping on the missing name.
    StructDefinition* unnamed = module->CreateStructDefinition();
    module->AddStructDefinition(unnamed);
    EXPECT_EQ(module->GetStructDefinition("Ray"), structure);
    EXPECT_EQ(module->GetStructDefinition("Ra"), nullptr);

    ClassDefinition* surface = module->CreateClassDefinition();
    surface->SetName(S("Surface"));
    module->AddClassDefinition(surface);
    EXPECT_EQ(module->GetClassDefinition("Surface"), surface);
    EXPECT_EQ(module->GetClassDefinition("Surface2"), nullptr);
    EXPECT_EQ(module->GetCountFunctionDefinitions(), 3);
    EXPECT_EQ(module->GetCountStructDefinitions(), 2);
    EXPECT_EQ(module->GetCountClassDefinitions(), 1);
}

TEST_F(ModuleContents, RemovalHandsNodesBackInOrder)
{
    FunctionDefinition* a = Function("a");
    FunctionDefinition* b = Function("b");
    FunctionDefinition* c = Function("c");
    for (FunctionDefinition* f : {a, b, c})
        module->AddFunctionDefinition(f);
    module->RemoveFunctionDefinition(b);
    // Removing a node that is no longer listed changes nothing. It is done before the delete,
    // while the pointer is still valid.
    module->RemoveFunctionDefinition(b);
    // The remaining functions keep their order, which matters because lookups answer the first of
    // a name.
    EXPECT_EQ(module->GetFunctionDefinitions(), (std::vector<FunctionDefinition*>{a, c}));
    delete b;

    DeclarationStatement* global = module->CreateDeclarationStatement(Decl(T(kType_Int), "g"));
    module->AddVariableDeclaration(global);
    module->RemoveVariableDeclaration(global);
    EXPECT_EQ(module->GetCountVariableDeclarations(), 0);
    delete global;

    module->AddFunctionDeclaration(Proto("p", T(kType_Void)));
    module->AddFunctionDeclaration(Proto("q", T(kType_Void)));
    module->ClearFunctionDeclarations();
    EXPECT_TRUE(module->GetFunctionDeclarations().empty());

    // Once added, these two nodes belong to the module, so the test keeps no pointers to them and
    // deletes nothing.
    EXPECT_TRUE(module->AddStatement(module->CreateEmptyStatement()));
    EXPECT_TRUE(module->AddExpression(Int(4)));
    EXPECT_EQ(module->GetCountStatements(), 1);
    EXPECT_EQ(module->GetCountExpressions(), 1);
}

TEST_F(ModuleContents, MessagesKeepTheirOrderAndStopAtNul)
{
    module->LogError("first");
    // The length of 13 covers six letters, the NUL and six more letters. Without it the string
    // would end at the NUL before reaching the module, and the test would not show that the module
    // cuts the message there.
    module->LogError(std::string("second\0hidden", 13));
    module->LogWarning(std::string("careful"));
    EXPECT_EQ(module->ErrorMessages(), (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(module->WarningMessages(), (std::vector<std::string>{"careful"}));
}

// Run under AddressSanitizer: a module torn down with a full tree, shared names and nodes that
// were never attached must neither leak nor touch freed memory.
TEST(ModuleTeardown, AttachedAndUnattachedNodes)
{
    // The module is made by hand rather than by the fixture because the test has to outlive it.
    Module* module = Module::Create(nullptr);
    ClassDefinition* surface = module->CreateClassDefinition();
    surface->SetName(module->CreateString("Surface"));
    surface->AddOutput(module->CreateType(kType_Vec4), module->CreateString("color"));
    VariableDeclaration* coord = module->CreateVariableDeclaration(module->CreateType(kType_Vec3), module->CreateString("P"), nullptr);
    coord->SetStorageQualifier(kStorage_Coord);
    surface->AddCoord(coord);
    module->AddClassDefinition(surface);
    module->AddStatement(module->CreateExpressionStatement(module->CreateVariable(module->CreateString("loose"))));
    module->AddExpression(module->CreateFloatConstant(1.0));
    InterfaceDefinition* light = module->CreateInterfaceDefinition();
    light->SetName(module->CreateString("ILight"));
    module->AddInterfaceDefinition(light);
    InterfaceDefinition* twin = module->CreateInterfaceDefinition();
    twin->SetName(module->CreateString("ILight"));
    // The second definition takes over the map entry of the first, yet the first was added too and
    // must still be freed with the module.
    module->AddInterfaceDefinition(twin);

    // Never attached: a subtree with names, and a lone type.
    Expression* orphan = module->CreateBinaryOperator(kOperator_Plus, module->CreateVariable(module->CreateString("a")),
                                                      module->CreateFloatConstant(2.0));
    // Neither the orphan tree nor this type is added anywhere, so the module does not delete them
    // and the test must.
    Type* lone = module->CreateType(kType_Float);

    delete module;

    // The orphans outlive their module and can still be destroyed safely.
    EXPECT_EQ(orphan->GetModule(), nullptr);
    // The names in this subtree came from the pool of the deleted module. The nodes must therefore
    // not reach for that pool when they are destroyed, which is why their module pointer has to be
    // null by now.
    delete orphan;
    delete lone;
}

TEST(ModuleTeardown, NodesOfOneModuleInsideAnother)
{
    Module* owner = Module::Create(nullptr);
    Module* creator = Module::Create(nullptr);
    CompoundStatement* body = owner->CreateCompoundStatement();
    // The statement, its variable and the name come from one module but hang in a tree that the
    // other one owns, so creator and owner differ for the same node.
    body->AddStatement(creator->CreateExpressionStatement(creator->CreateVariable(creator->CreateString("x"))));
    owner->AddStatement(body);

    // The creator goes first: the node it made, now in the owner's tree, forgets it.
    delete creator;
    delete owner;

    Module* first = Module::Create(nullptr);
    Module* second = Module::Create(nullptr);
    // Same mix with the opposite order of deletion: the module that made the node and its name is
    // still alive when the owner destroys the node.
    second->AddExpression(first->CreateVariable(first->CreateString("y")));
    // The owner goes first and gives the name back to the creator's pool.
    delete second;
    delete first;
}

TEST_F(ModuleContents, RemovingARenamedInterfaceLeavesNoEntryBehind)
{
    InterfaceDefinition* light = Interface("ILight");
    module->AddInterfaceDefinition(light);
    // The entry was filed under "ILight", but the node now answers to "IRenamed". A removal that
    // looked only under the current name would miss the entry and leave it pointing at the node
    // deleted below.
    light->SetName(S("IRenamed"));
    module->RemoveInterfaceDefinition(light);
    EXPECT_EQ(module->GetInterfaceDefinition("ILight"), nullptr);
    EXPECT_EQ(module->GetCountInterfaceDefinitions(), 0);
    delete light;
}
